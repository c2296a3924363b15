// A stand-in for FL Studio's windows during a render, for the window-automation tests under Windows
// (and Wine). It registers FL Studio's class names and shows the windows one scenario asks for:
//
//   fl_window_stand_in.exe <scenario> <folder>
//     render    the main window and the export dialog, which waits for a real click near its bottom
//               right corner (its Start button ignores posted clicks and keys), then writes
//               <folder>/render.wav bit by bit and ends
//     save      the main window and a save prompt in Dutch (Ja / Nee, no control with the id of No);
//               either answer ends the program
//     problems  the main window and a "problems loading the project" warning; OK ends the program
//     mystery   the main window and a dialog of no known kind; it ends only when killed
//     stubborn  the main window and a warning without buttons that ignores posted commands and
//               closes only on a real Enter key
//
// Everything that happens to its windows is written as one line to <folder>/events.txt. After
// 60 seconds it ends with status 3 whatever happened.
#include <windows.h>
#include <shellapi.h>

#include <cstdio>
#include <string>

namespace {

constexpr int ID_NEE = 1002;
constexpr int ID_FROBNICATE = 1003;
constexpr UINT_PTR RENDER_TIMER = 1;
constexpr UINT_PTR GIVE_UP_TIMER = 2;
constexpr int RENDER_STEPS = 15;        // 0.1 s each
constexpr DWORD STEP_BYTES = 17640;     // 0.1 s of 44.1 kHz 16-bit stereo

std::wstring g_folder;
std::string g_scenario;
HINSTANCE g_instance;
int g_render_step = 0;

void note(const std::string& line) {
  FILE* f = _wfopen((g_folder + L"\\events.txt").c_str(), L"ab");
  if (!f) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

void finish(int code) {
  note("exit " + std::to_string(code));
  PostQuitMessage(code);
}

// ---- the render file: a header first, silence in steps, the sizes patched at the end ----------

void write_wav_step(bool last) {
  const std::wstring path = g_folder + L"\\render.wav";
  FILE* f = _wfopen(path.c_str(), g_render_step == 0 ? L"wb" : L"r+b");
  if (!f) return;
  if (g_render_step == 0) {
    const unsigned char header[44] = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                      16, 0, 0, 0, 1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0,
                                      4, 0, 16, 0, 'd', 'a', 't', 'a', 0, 0, 0, 0};
    std::fwrite(header, 1, sizeof header, f);
  }
  std::fseek(f, 0, SEEK_END);
  std::string silence(STEP_BYTES, '\0');
  std::fwrite(silence.data(), 1, silence.size(), f);
  if (last) {
    const DWORD data = STEP_BYTES * RENDER_STEPS, riff = data + 36;
    std::fseek(f, 4, SEEK_SET);
    std::fwrite(&riff, 4, 1, f);
    std::fseek(f, 40, SEEK_SET);
    std::fwrite(&data, 4, 1, f);
  }
  std::fclose(f);
}

// ---- windows --------------------------------------------------------------------------------

LRESULT CALLBACK main_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_SIZE && wp == SIZE_MINIMIZED) note("main minimised");
  if (msg == WM_CLOSE) {
    note("main close");
    return 0;
  }
  if (msg == WM_TIMER && wp == GIVE_UP_TIMER) finish(3);
  return DefWindowProcW(h, msg, wp, lp);
}

// The export dialog: its Start "button" is painted into the bottom right of the form, so only a real
// click there starts the render.
LRESULT CALLBACK render_form_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_LBUTTONUP: {
      RECT rc;
      GetClientRect(h, &rc);
      const int x = static_cast<short>(LOWORD(lp)), y = static_cast<short>(HIWORD(lp));
      if (g_render_step > 0) return 0;
      if (x > rc.right * 3 / 4 && y > rc.bottom * 4 / 5) {
        note("start clicked");
        write_wav_step(false);
        g_render_step = 1;
        SetTimer(h, RENDER_TIMER, 100, nullptr);
      } else {
        note("click outside start " + std::to_string(x) + "," + std::to_string(y));
      }
      return 0;
    }
    case WM_TIMER:
      if (wp != RENDER_TIMER) break;
      ++g_render_step;
      write_wav_step(g_render_step >= RENDER_STEPS);
      if (g_render_step >= RENDER_STEPS) {
        KillTimer(h, RENDER_TIMER);
        note("render done");
        DestroyWindow(h);
        finish(0);
      }
      return 0;
    case WM_KEYDOWN:
      note("render form key " + std::to_string(wp));
      return 0;
    case WM_CLOSE:
      note("render form close");
      return 0;
  }
  return DefWindowProcW(h, msg, wp, lp);
}

INT_PTR CALLBACK dialog_proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  // A button's click names the button; a posted command does not.
  if (msg == WM_COMMAND && HIWORD(wp) == BN_CLICKED && lp != 0) {
    const int id = LOWORD(wp);
    if (g_scenario == "mystery") {
      note("mystery clicked " + std::to_string(id));  // must never happen
      return TRUE;
    }
    if (g_scenario == "save") note(id == ID_NEE ? "save answered nee" : id == IDYES ? "save answered ja" : "save other");
    if (g_scenario == "problems") note(id == IDOK ? "problems acknowledged" : "problems other");
    DestroyWindow(h);
    finish(0);
    return TRUE;
  }
  if (msg == WM_COMMAND) {
    note(g_scenario + " command " + std::to_string(LOWORD(wp)));
    return TRUE;
  }
  if (msg == WM_CLOSE) {
    note(g_scenario + " close");
    if (g_scenario != "mystery" && g_scenario != "stubborn") {
      DestroyWindow(h);
      finish(0);
    }
    return TRUE;
  }
  return FALSE;
}

HWND make_class_window(const wchar_t* cls, WNDPROC proc, const wchar_t* title, DWORD style, RECT r) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.hInstance = g_instance;
  wc.hCursor = LoadCursorW(nullptr, reinterpret_cast<LPCWSTR>(IDC_ARROW));
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  wc.lpszClassName = cls;
  RegisterClassExW(&wc);
  return CreateWindowExW(0, cls, title, style | WS_VISIBLE, r.left, r.top, r.right - r.left, r.bottom - r.top,
                         nullptr, nullptr, g_instance, nullptr);
}

void add_control(HWND parent, const wchar_t* cls, const wchar_t* text, int id, RECT r, DWORD style = 0) {
  CreateWindowExW(0, cls, text, WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                  parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), g_instance, nullptr);
}

// A window of the system's dialog class "#32770" with a static text and buttons.
HWND make_dialog(const wchar_t* title, const wchar_t* text, std::initializer_list<std::pair<const wchar_t*, int>> buttons) {
  HWND d = CreateWindowExW(WS_EX_DLGMODALFRAME, L"#32770", title, WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE,
                           320, 260, 420, 170, nullptr, nullptr, g_instance, nullptr);
  if (!d) return nullptr;
  SetWindowLongPtrW(d, DWLP_DLGPROC, reinterpret_cast<LONG_PTR>(dialog_proc));
  add_control(d, L"STATIC", text, -1, {12, 12, 400, 60});
  int x = 12;
  for (auto [label, id] : buttons) {
    add_control(d, L"BUTTON", label, id, {x, 80, x + 100, 108}, BS_PUSHBUTTON | WS_TABSTOP);
    x += 112;
  }
  return d;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
  g_instance = instance;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc < 3) return 2;
  const std::wstring scenario = argv[1];
  g_scenario.assign(scenario.begin(), scenario.end());
  g_folder = argv[2];
  note("started " + g_scenario);

  HWND main = make_class_window(L"TFruityLoopsMain", main_proc, L"Beat 07 [rd-render-1a2b3c4d].flp - FL Studio 21",
                                WS_OVERLAPPEDWINDOW, {100, 100, 900, 700});
  SetTimer(main, GIVE_UP_TIMER, 60000, nullptr);
  HWND shown = nullptr;
  if (scenario == L"render") {
    shown = make_class_window(L"TWAVRenderForm", render_form_proc, L"Beat 07 [rd-render-1a2b3c4d]",
                              WS_OVERLAPPED | WS_CAPTION, {420, 320, 940, 740});
  } else if (scenario == L"save") {
    shown = make_dialog(L"FL Studio", L"Wijzigingen opslaan in Beat 07?", {{L"&Ja", IDYES}, {L"&Nee", ID_NEE}});
  } else if (scenario == L"problems") {
    shown = make_dialog(L"FL Studio", L"There were problems loading the project.", {{L"OK", IDOK}});
  } else if (scenario == L"stubborn") {
    shown = make_dialog(L"Warning", L"The plugin wrapper needs attention.", {});
  } else if (scenario == L"mystery") {
    shown = make_dialog(L"Mystery", L"Something unexpected happened", {{L"Frobnicate", ID_FROBNICATE}});
  }
  note(shown ? "shown" : "window not created");
  if (!shown) return 2;

  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    if (g_scenario == "stubborn" && msg.message == WM_KEYDOWN && msg.wParam == VK_RETURN &&
        GetAncestor(msg.hwnd, GA_ROOT) == shown) {
      note("stubborn enter");
      DestroyWindow(shown);
      finish(0);
      continue;
    }
    if (!IsDialogMessageW(GetAncestor(msg.hwnd, GA_ROOT), &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return static_cast<int>(msg.wParam);
}
