// The native window on Windows: a Win32 top-level window hosting a WebView2 control. The WebView2
// loader is opened at run time; without it (or without the runtime) run_window fails with a message
// that names WebView2, and the program falls back to the default browser.
#include "platform/window_host.h"

#include "platform/win_text.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include "platform/webview2_win.h"

#include <atomic>
#include <functional>
#include <stdexcept>
#include <string>

namespace wrenly::platform {

using win::widen;
using namespace webview2;

namespace {

// A COM object for one of the two-argument completion or event handlers, calling a function.
template <class Interface, class A, class B>
class Handler final : public Interface {
 public:
  // A Handler starts with one reference, owned by the code that creates it. That code releases it
  // after passing the object on, so the receiver's references decide its lifetime.
  Handler(const IID& iid, std::function<HRESULT(A, B)> fn) : iid_(iid), fn_(std::move(fn)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (!out) return E_POINTER;
    // Answers for IUnknown and for the one IID given at construction, and adds a reference for the
    // caller.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, iid_)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    // The last release deletes the object; the count is atomic, so releases on other threads are
    // counted too.
    if (n == 0) delete this;
    return n;
  }
  HRESULT STDMETHODCALLTYPE Invoke(A a, B b) override { return fn_(a, b); }

 private:
  IID iid_;
  std::function<HRESULT(A, B)> fn_;
  std::atomic<ULONG> refs_{1};
};

// Owns one reference of a COM object.
template <class T>
struct ComRef {
  T* p = nullptr;
  ComRef() = default;
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  ~ComRef() { reset(); }
  // Releases the held reference, if there is one, and takes v without adding a reference.
  void reset(T* v = nullptr) {
    if (p) p->Release();
    p = v;
  }
  // Clears first, so a function that writes through the pointer does not overwrite a live
  // reference.
  T** put() {
    reset();
    return &p;
  }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

// A single window state for the process, reached through g by wnd_proc, the WebView2 callbacks and
// window_toggle_fullscreen. placement and style keep the windowed layout during full screen;
// create_error records a failure found after the window already existed.
struct WinState {
  HWND hwnd = nullptr;
  ComRef<ICoreWebView2Controller> controller;
  ComRef<ICoreWebView2> webview;
  const WindowOptions* options = nullptr;
  bool fullscreen = false;
  WINDOWPLACEMENT placement{sizeof(WINDOWPLACEMENT)};
  LONG_PTR style = 0;
  HRESULT create_error = S_OK;
};
WinState g;

std::string hresult_text(const char* what, HRESULT hr) {
  char buf[32];
  // Formats the code as eight hex digits; for example, E_FAIL gives "0x80004005".
  snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(hr));
  return std::string(what) + " failed with HRESULT " + buf;
}

COLORREF parse_colour(const std::string& hex) {
  unsigned v = 0;
  // Only "#rrggbb" is read, and any other text gives black. For example, "#1a2b3c" gives v
  // 0x1a2b3c, so red is 0x1a, green 0x2b and blue 0x3c.
  if (hex.size() == 7 && hex[0] == '#') v = std::stoul(hex.substr(1), nullptr, 16);
  return RGB((v >> 16) & 0xff, (v >> 8) & 0xff, v & 0xff);
}

// CreateCoreWebView2EnvironmentWithOptions from WebView2Loader.dll (beside the program, else on the
// system's search path); throws a message naming WebView2 when there is none.
CreateEnvironmentWithOptions load_webview2() {
  // The library is never freed, so the returned function pointer stays valid.
  HMODULE dll = LoadLibraryW(L"WebView2Loader.dll");
  if (!dll) throw std::runtime_error("WebView2 loader (WebView2Loader.dll) not found: " + win::error_text(GetLastError()));
  auto fn = reinterpret_cast<CreateEnvironmentWithOptions>(
      reinterpret_cast<void*>(GetProcAddress(dll, "CreateCoreWebView2EnvironmentWithOptions")));
  if (!fn) throw std::runtime_error("WebView2 loader: CreateCoreWebView2EnvironmentWithOptions is missing");
  return fn;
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
        // The minimum sizes are in 96-DPI units; min_width 480 at 144 DPI gives 720 pixels. A DPI
        // of zero is treated as 96.
        UINT dpi = GetDpiForWindow(hwnd);
        mm->ptMinTrackSize.x = MulDiv(g.options->min_width, dpi ? dpi : 96, 96);
        mm->ptMinTrackSize.y = MulDiv(g.options->min_height, dpi ? dpi : 96, 96);
      }
      return 0;
    case WM_CLOSE:
      // on_closing runs only when creation has not failed; the window is destroyed either way.
      if (g.options && g.options->on_closing && SUCCEEDED(g.create_error)) g.options->on_closing();
      DestroyWindow(hwnd);
      return 0;
    case WM_DESTROY:
      // The controller is closed and both references dropped before the loop is told to end.
      if (g.controller) g.controller->Close();
      g.webview.reset();
      g.controller.reset();
      g.hwnd = nullptr;
      PostQuitMessage(0);
      return 0;
  }
  return DefWindowProcW(hwnd, msg, wp, lp);
}

// Creation failed after the window existed: remember why and close it (the loop then ends).
HRESULT fail_creation(HRESULT hr) {
  // A callback can report a success code with a null object, so a success code is stored as
  // E_FAIL. The posted WM_CLOSE skips on_closing and ends the message loop, and run_window then
  // throws.
  g.create_error = FAILED(hr) ? hr : E_FAIL;
  PostMessageW(g.hwnd, WM_CLOSE, 0, 0);
  // Returns S_OK to the WebView2 callback, because the error is reported through create_error.
  return S_OK;
}

HRESULT on_web_message(ICoreWebView2*, ICoreWebView2WebMessageReceivedEventArgs* args) {
  LPWSTR text = nullptr;
  // The control allocates the message text; it is freed here with CoTaskMemFree.
  if (SUCCEEDED(args->TryGetWebMessageAsString(&text)) && text) {
    if (std::wstring(text) == L"toggle_fullscreen") window_toggle_fullscreen();
    CoTaskMemFree(text);
  }
  return S_OK;
}

HRESULT on_controller(HRESULT result, ICoreWebView2Controller* controller) {
  if (FAILED(result) || !controller) return fail_creation(result);
  // The callback's pointer is borrowed, so AddRef gives g.controller its own reference.
  controller->AddRef();
  g.controller.reset(controller);
  if (FAILED(g.controller->get_CoreWebView2(g.webview.put())) || !g.webview) return fail_creation(E_FAIL);
  ComRef<ICoreWebView2Controller2> c2;
  // Controller2 is optional; without it the default background colour stays unset.
  if (SUCCEEDED(g.controller->QueryInterface(IID_Controller2, reinterpret_cast<void**>(c2.put())))) {
    COLORREF c = parse_colour(g.options->background);
    c2->put_DefaultBackgroundColor(Color{255, GetRValue(c), GetGValue(c), GetBValue(c)});
  }
  ComRef<ICoreWebView2Settings> settings;
  if (SUCCEEDED(g.webview->get_Settings(settings.put())) && settings) {
    settings->put_AreDevToolsEnabled(FALSE);
    settings->put_IsStatusBarEnabled(FALSE);
  }
  // The page reaches the host through window.wrenlyHost.
  g.webview->AddScriptToExecuteOnDocumentCreated(
      L"window.wrenlyHost = { toggle_fullscreen: function () {"
      L" window.chrome.webview.postMessage('toggle_fullscreen'); return Promise.resolve(true); } };",
      nullptr);
  // After add_WebMessageReceived the web view holds its own reference, so the creator's reference
  // is released right away.
  auto* on_message = new Handler<ICoreWebView2WebMessageReceivedEventHandler, ICoreWebView2*,
                                 ICoreWebView2WebMessageReceivedEventArgs*>(IID_WebMessageReceived, on_web_message);
  EventRegistrationToken token{};
  g.webview->add_WebMessageReceived(on_message, &token);
  on_message->Release();
  g.controller->put_IsVisible(TRUE);
  resize_webview();
  // Navigation starts last, after the bridge script and the message handler are in place, so the
  // first page already has window.wrenlyHost.
  g.webview->Navigate(widen(g.options->url).c_str());
  return S_OK;
}

HRESULT on_environment(HRESULT result, ICoreWebView2Environment* env) {
  if (FAILED(result) || !env) return fail_creation(result);
  auto* done = new Handler<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, HRESULT,
                           ICoreWebView2Controller*>(IID_ControllerCompleted, on_controller);
  // The controller is created inside g.hwnd; on_controller runs when that creation completes.
  HRESULT hr = env->CreateCoreWebView2Controller(g.hwnd, done);
  done->Release();
  return FAILED(hr) ? fail_creation(hr) : S_OK;
}

HWND create_main_window(const WindowOptions& options) {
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
  return CreateWindowExW(0, wc.lpszClassName, widen(options.title).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                         CW_USEDEFAULT, MulDiv(options.width, dpi, 96), MulDiv(options.height, dpi, 96), nullptr,
                         nullptr, inst, nullptr);
}

}  // namespace

bool window_available(std::string*) { return true; }

void run_window(const WindowOptions& options) {
  // The loader first: a machine without WebView2 falls back before any window appears.
  CreateEnvironmentWithOptions create_environment = load_webview2();
  // The thread joins a single-threaded apartment before any COM object is created.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // State left from an earlier run_window call is reset here.
  g.controller.reset();
  g.webview.reset();
  g.fullscreen = false;
  g.create_error = S_OK;
  g.options = &options;
  g.hwnd = create_main_window(options);
  if (!g.hwnd) throw std::runtime_error(hresult_text("CreateWindowEx", HRESULT_FROM_WIN32(GetLastError())));

  std::wstring data_dir = widen(options.storage_dir);
  auto* done = new Handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler, HRESULT,
                           ICoreWebView2Environment*>(IID_EnvironmentCompleted, on_environment);
  // Storage persists only when it is asked for and a directory is given; otherwise a null user
  // data folder is passed.
  HRESULT hr = create_environment(nullptr, options.persistent_storage && !data_dir.empty() ? data_dir.c_str() : nullptr,
                                  nullptr, done);
  done->Release();
  if (FAILED(hr)) {
    g.create_error = hr;
    DestroyWindow(g.hwnd);
    MSG m;
    // After a failed start the window is destroyed, and pending messages, including the quit that
    // WM_DESTROY posted, are removed so they cannot reach a later loop.
    while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
    g.options = nullptr;
    throw std::runtime_error(hresult_text("WebView2 runtime: CreateCoreWebView2EnvironmentWithOptions", hr));
  }
  ShowWindow(g.hwnd, SW_SHOWDEFAULT);
  UpdateWindow(g.hwnd);
  MSG msg;
  // The loop ends when WM_DESTROY posts the quit message, or when GetMessageW fails.
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  g.options = nullptr;
  // A failure in on_environment or on_controller closed the window; it is thrown here with its
  // code.
  if (FAILED(g.create_error)) throw std::runtime_error(hresult_text("Window controller creation", g.create_error));
}

bool window_toggle_fullscreen() {
  if (!g.hwnd) return false;
  if (!g.fullscreen) {
    // The windowed style and placement are saved before entering full screen so that the toggle
    // back can restore them.
    g.style = GetWindowLongPtrW(g.hwnd, GWL_STYLE);
    GetWindowPlacement(g.hwnd, &g.placement);
    MONITORINFO mi{sizeof mi};
    if (!GetMonitorInfoW(MonitorFromWindow(g.hwnd, MONITOR_DEFAULTTOPRIMARY), &mi)) return false;
    // Removing the frame bits and covering the whole monitor rectangle makes the window full
    // screen on the monitor it mostly lies on.
    SetWindowLongPtrW(g.hwnd, GWL_STYLE, g.style & ~WS_OVERLAPPEDWINDOW);
    SetWindowPos(g.hwnd, HWND_TOP, mi.rcMonitor.left, mi.rcMonitor.top, mi.rcMonitor.right - mi.rcMonitor.left,
                 mi.rcMonitor.bottom - mi.rcMonitor.top, SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  } else {
    SetWindowLongPtrW(g.hwnd, GWL_STYLE, g.style);
    SetWindowPlacement(g.hwnd, &g.placement);
    // SWP_FRAMECHANGED makes the frame recalculate after the style change, without moving the
    // restored window.
    SetWindowPos(g.hwnd, nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_FRAMECHANGED);
  }
  g.fullscreen = !g.fullscreen;
  return true;
}

bool open_in_browser(const std::string& url, std::string* error) {
  auto rc = reinterpret_cast<INT_PTR>(ShellExecuteW(nullptr, L"open", widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
  // ShellExecuteW signals success with a value above 32; lower values are error codes.
  if (rc > 32) return true;
  if (error) *error = "ShellExecute failed with code " + std::to_string(rc);
  return false;
}

}  // namespace wrenly::platform
