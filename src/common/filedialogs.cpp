/*
 * Rewrites pipe-separated filter text, in which descriptions and pattern lists alternate, as the
 * name filters of Qt's file dialogs.
 */
#include "filedialogs.h"

namespace tarn::common {

namespace {

// "WWW files (*.html,*.jpeg)" -> "WWW files": the patterns that follow come from the filter itself.
QString descriptionWithoutPatterns(QString description)
{
    description = description.trimmed();
    if (description.endsWith(u')')) {
        const auto open = description.lastIndexOf(u'(');
        // A parenthesis at the very start is not cut, as that would leave no description:
        // "(*.txt)" stays whole.
        if (open > 0)
            description.truncate(open);
    }
    return description.trimmed();
}

QString qtPatterns(const QString &patterns)
{
    QStringList result;
    for (const QString &pattern : patterns.split(u';', Qt::SkipEmptyParts)) {
        const QString trimmed = pattern.trimmed();
        if (!trimmed.isEmpty())
            result << (trimmed == u"*.*" ? QStringLiteral("*") : trimmed);
    }
    // A list without a usable pattern, such as "" or " ; ", matches every file.
    return result.isEmpty() ? QStringLiteral("*") : result.join(u' ');
}

} // namespace

QString qtNameFilters(const QString &pipeFilter)
{
    const QStringList parts = pipeFilter.split(u'|');
    QStringList filters;
    for (qsizetype i = 0; i < parts.size(); i += 2) {
        // A trailing '|' leaves one empty part: no entry.
        if (i + 1 == parts.size() && parts[i].trimmed().isEmpty())
            break;
        // A last description without patterns, such as "Text" alone, gets an empty list and so
        // becomes "Text (*)".
        const QString patterns = qtPatterns(i + 1 < parts.size() ? parts[i + 1] : QString());
        const QString description = descriptionWithoutPatterns(parts[i]);
        filters << (description.isEmpty() ? patterns : description + u" (" + patterns + u')');
    }
    return filters.join(u";;");
}

} // namespace tarn::common
