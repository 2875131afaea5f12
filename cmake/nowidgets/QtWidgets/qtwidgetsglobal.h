// Every Qt Widgets header starts by including this one. A library that is put below the
// windows finds this copy first, so any widget include stops its build here.
#error "This library is below the windows: it must not include Qt Widgets."
