// The few WebView2 COM interfaces the window uses, declared from Microsoft's public WebView2
// reference: interface names, IIDs and the order of their methods. Methods the program never calls
// are placeholders that only keep their vtable slot. The loader DLL is opened at run time, so
// neither the SDK nor the runtime is needed to build the program.
// Included only by window_win.cpp, after <windows.h>.
#pragma once

#ifdef _WIN32
#include <unknwn.h>

namespace wrenly::platform::webview2 {

// The add_ calls fill this in to identify a registration; its layout is a single 64-bit value, as
// the interface expects.
struct EventRegistrationToken {
  __int64 value;
};
// The colour is passed by value to put_DefaultBackgroundColor, so the field order A, R, G, B is
// the layout the control reads; an A of 255 means opaque.
struct Color {
  BYTE A, R, G, B;
};

// These forward declarations let the handler interfaces name these types before their full
// declarations.
struct ICoreWebView2;
struct ICoreWebView2Controller;
struct ICoreWebView2Environment;
struct ICoreWebView2WebMessageReceivedEventArgs;

// Declares a placeholder method with no parameters. It only fills its vtable position so that
// later methods land at the right index. Give it its real parameter list before calling it.
#define WRENLY_WV2_SLOT(name) virtual HRESULT STDMETHODCALLTYPE name() = 0

// {4e8a3389-c9d8-4bd2-b6b5-124fee6cc14d}
struct ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler : IUnknown {
  // Called when creation completes, with the result code and, on success, the environment.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Environment* environment) = 0;
};
// The interface ID that Handler's QueryInterface accepts for this handler.
inline constexpr IID IID_EnvironmentCompleted = {
    0x4e8a3389, 0xc9d8, 0x4bd2, {0xb6, 0xb5, 0x12, 0x4f, 0xee, 0x6c, 0xc1, 0x4d}};

// {6c4819f3-c9b7-4260-8127-c9f5bde7f68c}
struct ICoreWebView2CreateCoreWebView2ControllerCompletedHandler : IUnknown {
  // Called with the result of controller creation and the controller.
  virtual HRESULT STDMETHODCALLTYPE Invoke(HRESULT error, ICoreWebView2Controller* controller) = 0;
};
inline constexpr IID IID_ControllerCompleted = {
    0x6c4819f3, 0xc9b7, 0x4260, {0x81, 0x27, 0xc9, 0xf5, 0xbd, 0xe7, 0xf6, 0x8c}};

// {57213f19-00e6-49fa-8e07-898ea01ecbd2}
struct ICoreWebView2WebMessageReceivedEventHandler : IUnknown {
  // Called for each message the page posts; sender is the web view.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2WebMessageReceivedEventArgs* args) = 0;
};
inline constexpr IID IID_WebMessageReceived = {
    0x57213f19, 0x00e6, 0x49fa, {0x8e, 0x07, 0x89, 0x8e, 0xa0, 0x1e, 0xcb, 0xd2}};

// {b96d755e-0319-4e92-a296-23436f46a1fc}
struct ICoreWebView2Environment : IUnknown {
  // The first method after IUnknown's three; it starts creating, asynchronously, a controller
  // hosted in parent.
  virtual HRESULT STDMETHODCALLTYPE CreateCoreWebView2Controller(
      HWND parent, ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) = 0;
  WRENLY_WV2_SLOT(CreateWebResourceResponse);
  WRENLY_WV2_SLOT(get_BrowserVersionString);
  WRENLY_WV2_SLOT(add_NewBrowserVersionAvailable);
  WRENLY_WV2_SLOT(remove_NewBrowserVersionAvailable);
};

// {e562e4f0-d7fa-43ac-8d71-c05150499f00}
struct ICoreWebView2Settings : IUnknown {
  // The order of these slots fixes the indices of put_IsStatusBarEnabled and
  // put_AreDevToolsEnabled, the only two members that get called.
  WRENLY_WV2_SLOT(get_IsScriptEnabled);
  WRENLY_WV2_SLOT(put_IsScriptEnabled);
  WRENLY_WV2_SLOT(get_IsWebMessageEnabled);
  WRENLY_WV2_SLOT(put_IsWebMessageEnabled);
  WRENLY_WV2_SLOT(get_AreDefaultScriptDialogsEnabled);
  WRENLY_WV2_SLOT(put_AreDefaultScriptDialogsEnabled);
  WRENLY_WV2_SLOT(get_IsStatusBarEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_IsStatusBarEnabled(BOOL enabled) = 0;
  WRENLY_WV2_SLOT(get_AreDevToolsEnabled);
  virtual HRESULT STDMETHODCALLTYPE put_AreDevToolsEnabled(BOOL enabled) = 0;
};

// {0f99a40c-e962-4207-9e92-e3d542eff849}
struct ICoreWebView2WebMessageReceivedEventArgs : IUnknown {
  WRENLY_WV2_SLOT(get_Source);
  WRENLY_WV2_SLOT(get_WebMessageAsJson);
  // The third method. The caller frees the string it returns with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE TryGetWebMessageAsString(LPWSTR* message) = 0;
};

// {76eceacb-0462-4d94-ac83-423a6793775e}
struct ICoreWebView2 : IUnknown {
  // The order of all these placeholders puts Navigate, AddScriptToExecuteOnDocumentCreated and
  // add_WebMessageReceived at their real indices; adding or dropping one line would shift every
  // later call.
  virtual HRESULT STDMETHODCALLTYPE get_Settings(ICoreWebView2Settings** settings) = 0;
  WRENLY_WV2_SLOT(get_Source);
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  WRENLY_WV2_SLOT(NavigateToString);
  WRENLY_WV2_SLOT(add_NavigationStarting);
  WRENLY_WV2_SLOT(remove_NavigationStarting);
  WRENLY_WV2_SLOT(add_ContentLoading);
  WRENLY_WV2_SLOT(remove_ContentLoading);
  WRENLY_WV2_SLOT(add_SourceChanged);
  WRENLY_WV2_SLOT(remove_SourceChanged);
  WRENLY_WV2_SLOT(add_HistoryChanged);
  WRENLY_WV2_SLOT(remove_HistoryChanged);
  WRENLY_WV2_SLOT(add_NavigationCompleted);
  WRENLY_WV2_SLOT(remove_NavigationCompleted);
  WRENLY_WV2_SLOT(add_FrameNavigationStarting);
  WRENLY_WV2_SLOT(remove_FrameNavigationStarting);
  WRENLY_WV2_SLOT(add_FrameNavigationCompleted);
  WRENLY_WV2_SLOT(remove_FrameNavigationCompleted);
  WRENLY_WV2_SLOT(add_ScriptDialogOpening);
  WRENLY_WV2_SLOT(remove_ScriptDialogOpening);
  WRENLY_WV2_SLOT(add_PermissionRequested);
  WRENLY_WV2_SLOT(remove_PermissionRequested);
  WRENLY_WV2_SLOT(add_ProcessFailed);
  WRENLY_WV2_SLOT(remove_ProcessFailed);
  // The completion handler may be null.
  virtual HRESULT STDMETHODCALLTYPE AddScriptToExecuteOnDocumentCreated(LPCWSTR script, IUnknown* handler) = 0;
  WRENLY_WV2_SLOT(RemoveScriptToExecuteOnDocumentCreated);
  WRENLY_WV2_SLOT(ExecuteScript);
  WRENLY_WV2_SLOT(CapturePreview);
  WRENLY_WV2_SLOT(Reload);
  WRENLY_WV2_SLOT(PostWebMessageAsJson);
  WRENLY_WV2_SLOT(PostWebMessageAsString);
  // The last method declared; the interface's later methods are left out because nothing past this
  // index is called.
  virtual HRESULT STDMETHODCALLTYPE add_WebMessageReceived(ICoreWebView2WebMessageReceivedEventHandler* handler,
                                                           EventRegistrationToken* token) = 0;
};

// {4d00c0d1-9434-4eb6-8078-8697a560334f}
struct ICoreWebView2Controller : IUnknown {
  // put_IsVisible, put_Bounds, Close and get_CoreWebView2 are the members called; the slots
  // between them keep their indices.
  WRENLY_WV2_SLOT(get_IsVisible);
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  WRENLY_WV2_SLOT(get_Bounds);
  // Takes the rectangle by value, as the interface defines it.
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  WRENLY_WV2_SLOT(get_ZoomFactor);
  WRENLY_WV2_SLOT(put_ZoomFactor);
  WRENLY_WV2_SLOT(add_ZoomFactorChanged);
  WRENLY_WV2_SLOT(remove_ZoomFactorChanged);
  WRENLY_WV2_SLOT(SetBoundsAndZoomFactor);
  WRENLY_WV2_SLOT(MoveFocus);
  WRENLY_WV2_SLOT(add_MoveFocusRequested);
  WRENLY_WV2_SLOT(remove_MoveFocusRequested);
  WRENLY_WV2_SLOT(add_GotFocus);
  WRENLY_WV2_SLOT(remove_GotFocus);
  WRENLY_WV2_SLOT(add_LostFocus);
  WRENLY_WV2_SLOT(remove_LostFocus);
  WRENLY_WV2_SLOT(add_AcceleratorKeyPressed);
  WRENLY_WV2_SLOT(remove_AcceleratorKeyPressed);
  WRENLY_WV2_SLOT(get_ParentWindow);
  WRENLY_WV2_SLOT(put_ParentWindow);
  WRENLY_WV2_SLOT(NotifyParentWindowPositionChanged);
  // Called on WM_DESTROY, before the controller and web view references are dropped.
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

// {c979903e-d4ca-4228-92eb-47ee3fa96eab}
struct ICoreWebView2Controller2 : ICoreWebView2Controller {
  // Deriving from ICoreWebView2Controller continues its vtable, so these slots come after
  // get_CoreWebView2.
  WRENLY_WV2_SLOT(get_DefaultBackgroundColor);
  virtual HRESULT STDMETHODCALLTYPE put_DefaultBackgroundColor(Color color) = 0;
};
// Queried on the controller; the background colour is set only when this interface is available.
inline constexpr IID IID_Controller2 = {
    0xc979903e, 0xd4ca, 0x4228, {0x92, 0xeb, 0x47, 0xee, 0x3f, 0xa9, 0x6e, 0xab}};

#undef WRENLY_WV2_SLOT

// CreateCoreWebView2EnvironmentWithOptions of WebView2Loader.dll (the options object may be null).
using CreateEnvironmentWithOptions = HRESULT(STDAPICALLTYPE*)(
    PCWSTR browser_folder, PCWSTR user_data_folder, IUnknown* options,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

}  // namespace wrenly::platform::webview2
#endif
