#pragma once

// The icon of a box the tools show: the core names it with the words of a refusal or a notice,
// the window's boxes draw it. None is a box without an icon; Error is the system's stop icon,
// Warning its exclamation icon.
namespace tarn::protocol {

enum class MessageIcon { None, Information, Warning, Error };

} // namespace tarn::protocol
