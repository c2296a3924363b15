// The native window on Windows: a Win32 top-level window hosting a WebView2 control.
#include "platform/window_host.h"

#include "platform/process.h"
#include "platform/win_text.h"

#include <windows.h>
#include <shellapi.h>
#include <wrl.h>
#include <WebView2.h>

#include <stdexcept>
#include <string>

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

namespace wrenly::platform {

using win::widen;

namespace {

struct WinState {
  HWND hwnd = nullptr;
  ComPtr<ICoreWebView2Controller> controller;
  ComPtr<ICoreWebView2> webview;
  const WindowOptions* options = nullptr;
  bool fullscreen = false;
  WINDOWPLACEMENT placement{sizeof(WINDOWPLACEMENT)};
  LONG_PTR style = 0;
  HRESULT create_error = S_OK;
};
WinState g;

std::string hresult_text(const char* what, HRESULT hr) {
  char buf[32];
  snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(what) + " failed with HRESULT " + buf;
}

COLORREF parse_colour(const std::string& hex) {
  unsigned v = 0;
  if (hex.size() == 7 && hex[0] == '#') v = std::stoul(hex.substr(1), nullptr, 16);
  return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

void resize_webview() {
  if (!g.controller) return;
  RECT r;
  GetClientRect(g.hwnd, &r);
  g.controller->put_Bounds(r);
}

LRESULT CALLBACK wnd_proc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      resize_webview();
      return 0;
    case WM_GETMINMAXINFO:
      if (g.options) {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        UINT dpi = GetDpiForWindow(hwnd);
        mm->ptMinTrackSize.x = MulDiv(g.options->min_width, dpi ? dpi : 96, 96);
        mm->ptMinTrackSize.y = MulDiv(g.options->min_height, dpi ? dpi : 96, 96);
      }
      return 0;
    case WM_CLOSE:
      if (g.options && g.options->on_closing) g.options->on_closing();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      g.controller.Reset();
      g.webview.Reset();
      g.hwnd = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) {
    g.create_error = FAILED(result) ? result : E_FAIL;
    PostMessageW(g.hwnd, WM_CLOSE, 0, 0);
    return S_OK;
  }
  g.controller = controller;
  g.controller->get_CoreWebView2(&g.webview);
  ComPtr<ICoreWebView2Controller2> c2;
  if (SUCCEEDED(g.controller.As(&c2))) {
    COLORREF c = parse_colour(g.options->background);
    COREWEBVIEW2_COLOR bg{255, GetRValue(c), GetGValue(c), GetBValue(c)};
    c2->put_DefaultBackgroundColor(bg);
  }
  ComPtr<ICoreWebView2Settings> settings;
  g.webview->get_Settings(&settings);
  settings->put_AreDevToolsEnabled(FALSE);
  settings->put_IsStatusBarEnabled(FALSE);
  // The page reaches the host through window.wrenlyHost.
  g.webview->AddScriptToExecuteOnDocumentCreated(
      L"window.wrenlyHost = { toggle_fullscreen: function () {"
      L" window.chrome.webview.postMessage('toggle_fullscreen'); return Promise.resolve(true); } };",
      nullptr);
  EventRegistrationToken token;
  g.webview->add_WebMessageReceived(
      Callback<ICoreWebView2WebMessageReceivedEventHandler>(
          [](ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) -> HRESULT {
            LPWSTR text = nullptr;
            if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
              if (std::wstring(text) == L"toggle_fullscreen") window_toggle_fullscreen();
              CoTaskMemFree(text);
            }
            return S_OK;
          })
          .Get(),
      &token);
  resize_webview();
  g.webview->Navigate(widen(g.options->url).c_str());
  return S_OK;
}

}  // namespace

bool window_available(std::string*) { return true; }

void run_window(const WindowOptions& options) {
  g = WinState{};
  g.options = &options;
  HINSTANCE inst = GetModuleHandleW(nullptr);
  WNDCLASSEXW wc{sizeof wc};
  wc.lpfnWndProc = wnd_proc;
  wc.hInstance = inst;
  wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
  wc.hbrBackground = CreateSolidBrush(parse_colour(options.background));
  wc.lpszClassName = L"WrenlyWindow";
  wc.hIcon = LoadIconW(inst, MAKEINTRESOURCEW(1));
  RegisterClassExW(&wc);
  UINT dpi = GetDpiForSystem();
  g.hwnd = CreateWindowExW(0, wc.lpszClassName, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                           CW_USEDEFAULT, MulDiv(options.width, dpi, 96), MulDiv(options.height, dpi, 96), nullptr,
                           nullptr, inst, nullptr);
  if (!g.hwnd) throw std::runtime_error(hresult_text("CreateWindowEx", HRESULT_FROM_WIN32(GetLastError())));

  std::wstring data_dir = widen(options.storage_dir);
  ComPtr<ICoreWebView2EnvironmentOptions> env_options;
  HRESULT hr = CreateCoreWebView2EnvironmentWithOptions(
      nullptr, options.persistent_storage && !data_dir.empty() ? data_dir.c_str() : nullptr, env_options.Get(),
      Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
          [](HRESULT result, ICoreWebView2Environment* env) -> HRESULT {
            if (FAILED(result) || !env) {
              g.create_error = FAILED(result) ? result : E_FAIL;
              PostMessageW(g.hwnd, WM_CLOSE, 0, 0);
              return S_OK;
            }
            return env->CreateCoreWebView2Controller(
                g.hwnd, Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(on_controller).Get());
          })
          .Get());
  if (FAILED(hr)) {
    DestroyWindow(g.hwnd);
    MSG m;
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    throw std::runtime_error(hresult_text("WebView2 runtime: CreateCoreWebView2EnvironmentWithOptions", hr));
  }
  ShowWindow(g.hwnd, SW_SHOWDEFAULT);
  UpdateWindow(g.hwnd);
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  if (FAILED(g.create_error)) throw std::runtime_error(hresult_text("WebView2 controller creation", g.create_error));
  g.options = nullptr;
}

bool window_toggle_fullscreen() {
  if (!g.hwnd) return false;
  if (!g.fullscreen) {
    g.style = GetWindowLongPtrW(g.hwnd, GWL_STYLE);
    GetWindowPlacement(g.hwnd, &g.placement);
    MONITORINFO mi{sizeof mi};
    if (!GetMonitorInfoW(MonitorFromWindow(g.hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) return false;
    SetWindowLongPtrW(g.hwnd, GWL_STYLE, g.style & ~WS_OVERLAPPEDWINDOW);
    SetWindowPos(g.hwnd, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                 mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(g.hwnd, GWL_STYLE, g.style);
    SetWindowPlacement(g.hwnd, &g.placement);
    SetWindowPos(g.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  g.fullscreen = !g.fullscreen;
  return true;
}

bool open_in_browser(const std::string& url, std::string* error) {
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  if (rc > 32) return true;
  if (error) *error = "ShellExecute failed with code " + std::to_string(rc);
  return false;
}

}  // namespace wrenly::platform
