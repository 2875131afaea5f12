#pragma once

namespace tarn::test {

// The module's published example bundle: a.htm holding "hello", then b.gif holding 47 49 46 38.
inline constexpr const char *ExampleBundle =
    "2F 61 2E 68 74 6D 20 00 18 00 05 2F 62 2E 67 69 66 20 00 1D 00 04 24 24 68 65 6C 6C 6F 47 49 46 38";

} // namespace tarn::test
