#pragma once

#include <QLabel>

namespace tarn::common {

// A label for a name that can be long (a file, a module): it takes the room its layout gives it
// and no more, shows the text cut in the middle with an ellipsis where the room is too small,
// and then gives the whole text as its tooltip. text() is always the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as drawn.
    QString shownText() const;
    bool isElided() const { return shownText() != text(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
};

} // namespace tarn::common
