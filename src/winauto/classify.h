// How automation tells FL Studio's windows apart: by title, class and the texts of child windows.
// Everything here works on plain text.
#pragma once

#include <array>
#include <string>
#include <string_view>

namespace wrenly::winauto {

// The class of FL Studio's export dialog, and the prefix of its main window's class.
inline constexpr std::string_view RENDER_FORM_CLASS = "TWAVRenderForm";
inline constexpr std::string_view MAIN_WINDOW_CLASS_PREFIX = "TFruityLoopsMain";

// Attempts per dialog before it counts as blocked, and the time each attempt is given.
inline constexpr int ESCALATION_MAX_ATTEMPTS = 12;
inline constexpr double ESCALATION_VERIFY_SEC = 1.5;

inline constexpr auto RENDER_WINDOW_HINTS = std::to_array<std::string_view>({
    "render", "rendering", "export", "progress", "dialog", "#32770", "wrapper", "plugin", "missing", "error", "warning"});

inline constexpr auto SAFE_DIALOG_HINTS = std::to_array<std::string_view>({
    "missing sample", "sample not found", "could not be found", "cannot find", "locate sample", "missing plugin",
    "plugin not found", "problem loading", "problems loading", "problems loading the project",
    "problem loading the project", "error loading", "errors loading", "loading the project", "while loading",
    "could not load", "failed loading", "warning", "alert", "fruity wrapper", "wrapper", "plugin", "vst",
    "project data folder", "some data files required", "unsupported", "bridged", "asio", "midi", "render failed",
    "access violation"});

inline constexpr auto DIALOG_CLASS_HINTS = std::to_array<std::string_view>({
    "#32770", "TMessageForm", "TFLMsgForm", "TMsgForm", "TDialog", "TWrapper", "TPlugin"});

inline constexpr auto SAVE_PROMPT_TEXTS = std::to_array<std::string_view>({
    "save changes", "save project", "save the project", "want to save", "do you want to save",
    "has been modified", "not saved", "unsaved", "opslaan", "wijzigingen opslaan"});

inline constexpr auto PROBLEMS_LOADING_TEXTS = std::to_array<std::string_view>({
    "problems loading the project", "problem loading the project", "problems loading", "problem loading",
    "error loading", "errors loading", "could not load", "failed loading", "while loading the project"});

// Labels of a save prompt's "No" button, tried in this order.
inline constexpr auto SAVE_PROMPT_NO_LABELS = std::to_array<std::string_view>({
    "don't save", "dont save", "do not save", "no", "nee", "niet opslaan", "discard", "discard changes",
    "close without saving"});

std::string lower_ascii(std::string_view s);
std::string trim(std::string_view s);
bool contains(std::string_view haystack, std::string_view needle);
// Whether the text contains one of the (non-empty) needles.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& needles) {
  for (auto n : needles)
    if (!n.empty() && contains(text, n)) return true;
  return false;
}
// The first n characters (code points) of UTF-8 text.
std::string cut_chars(std::string_view s, std::size_t n);
// The title without the render staging markers "[rd-render-xxxxxxxx]" / "[rd-master-xxxxxxxx]".
std::string strip_staging_marker(std::string_view title);
// A button label as compared: trimmed, lower-cased, without "&" and "_".
std::string normalise_label(std::string_view label);

// Window suppression: a window of the render itself or a dialog (pushed down, never minimised).
bool is_render_or_dialog_window(std::string_view title, std::string_view class_name);
// FL Studio's main window (never a window of a dialog class).
bool looks_like_main_window(std::string_view title, std::string_view class_name);
bool is_dialog_class(std::string_view class_name);
bool mentions_problems_loading(std::string_view lowered_text);
// On the lower-cased text (title, child texts and class).
bool is_save_prompt(std::string_view lowered_text);
// A dialog automation knows and may acknowledge.
bool is_known_dialog(std::string_view lowered_text, std::string_view title, std::string_view class_name);

}  // namespace wrenly::winauto
