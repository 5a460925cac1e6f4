// Window objects, creation and destruction, window data and relations.
#include "win32/user32/window.h"

#include <algorithm>
#include <cstring>

#include "win32/kernel32/errors.h"
#include "win32/kernel32/processes.h"
#include "win32/kernel32/threads.h"
#include "win32/machine/machine.h"
#include "win32/machine/process_table.h"
#include "win32/machine/store.h"
#include "win32/machine/unicode.h"
#include "win32/user32/internal.h"
#include "win32/user32/paint.h"

namespace win32 {
namespace user32 {
namespace {

struct Registry {
  std::map<int64_t, std::shared_ptr<Window>> windows;
  std::vector<HWND> top_levels;  // this process's top-level windows, first created first
};

Registry& R() {
  static Registry* registry = new Registry();  // outlives every thread
  return *registry;
}

// A window of this process (with WindowLock held), or null.
Window* WindowLocked(HWND hwnd) {
  auto it = R().windows.find(HwndNumber(hwnd));
  return it == R().windows.end() ? nullptr : it->second.get();
}

Store* MachineStore() {
  Machine* machine = CurrentMachine();
  return machine ? machine->store() : nullptr;
}

bool ProcessIsLive(DWORD process) {
  if (process == GetCurrentProcessId()) return true;
  std::optional<proctable::Record> record = proctable::Get(process);
  return record && proctable::IsLive(*record);
}

// The list a window lies in: its parent's children, or this process's top-level windows;
// null when the parent is gone.
std::vector<HWND>* SiblingsLocked(const Window& w) {
  if (!w.parent) return &R().top_levels;
  Window* parent = WindowLocked(w.parent);
  return parent ? &parent->children : nullptr;
}

void Unlink(Window& w) {
  if (std::vector<HWND>* list = SiblingsLocked(w))
    list->erase(std::remove(list->begin(), list->end(), w.hwnd), list->end());
}

void LinkLast(Window& w) {
  if (std::vector<HWND>* list = SiblingsLocked(w)) list->push_back(w.hwnd);
}

void CollectDescendantsLocked(const std::vector<HWND>& list, std::vector<HWND>* out) {
  for (HWND child : list) {
    out->push_back(child);
    if (Window* w = WindowLocked(child)) CollectDescendantsLocked(w->children, out);
  }
}

// WM_PARENTNOTIFY of a child's creation or destruction, unless the child asks for none.
void NotifyParent(const Window& w, UINT event) {
  HWND parent;
  WPARAM wparam;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    if (!(w.style & WS_CHILD) || (w.ex_style & WS_EX_NOPARENTNOTIFY)) return;
    parent = w.parent;
    wparam = static_cast<WPARAM>(event | ((static_cast<uintptr_t>(w.id) & 0xFFFF) << 16));
  }
  SendInternal(parent, WM_PARENTNOTIFY, wparam, reinterpret_cast<LPARAM>(w.hwnd));
}

// Sends WM_DESTROY to a window and then to its children, parents first.
void SendDestroyMessages(HWND hwnd) {
  if (!IsWindow(hwnd)) return;
  if (GetActiveWindow() == hwnd) DeactivateWindow(hwnd);
  if (GetCapture() == hwnd) ReleaseCapture();
  SendInternal(hwnd, WM_DESTROY, 0, 0);
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    if (Window* w = WindowLocked(hwnd)) children = w->children;
  }
  for (HWND child : children) SendDestroyMessages(child);
}

// Frees a window after its children, sending WM_NCDESTROY to each as it goes.
void FreeWindow(HWND hwnd) {
  std::vector<HWND> children;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    Window* w = WindowLocked(hwnd);
    if (!w) return;
    children = w->children;
  }
  for (HWND child : children) FreeWindow(child);
  SendInternal(hwnd, WM_NCDESTROY, 0, 0);
  std::shared_ptr<Window> gone;
  bool top_level = false;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    auto it = R().windows.find(HwndNumber(hwnd));
    if (it == R().windows.end()) return;
    gone = it->second;
    Unlink(*gone);
    R().windows.erase(it);
    gone->cls->windows--;
    top_level = gone->parent == nullptr;
    ReleaseFrameLocked(*gone);
    // Owned windows outlive nothing: their owner link goes.
    for (auto& [number, other] : R().windows)
      if (other->owner == hwnd) other->owner = nullptr;
  }
  ForgetWindowInInput(hwnd);
  KillWindowTimers(hwnd, gone->thread_id);
  ForgetWindowInQueue(hwnd, gone->thread_id);
  if (top_level) display::GetDisplay().Destroy(hwnd);
  DeleteWindowRow(hwnd);
}

}  // namespace

std::mutex& WindowLock() {
  static std::mutex* lock = new std::mutex();
  return *lock;
}

std::shared_ptr<Window> FindLocal(HWND hwnd) {
  if (!hwnd) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  return FindLocalUnlocked(hwnd);
}

std::shared_ptr<Window> FindLocalUnlocked(HWND hwnd) {
  auto it = R().windows.find(HwndNumber(hwnd));
  return it == R().windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> FindLocalChecked(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocal(hwnd);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

void DropThreadWindows(DWORD thread_id) {
  std::vector<std::shared_ptr<Window>> gone;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    for (auto it = R().windows.begin(); it != R().windows.end();) {
      if (it->second->thread_id == thread_id) {
        gone.push_back(it->second);
        it = R().windows.erase(it);
      } else {
        ++it;
      }
    }
    for (auto& w : gone) {
      Unlink(*w);
      w->cls->windows--;
      ReleaseFrameLocked(*w);
    }
  }
  for (auto& w : gone) {
    ForgetWindowInInput(w->hwnd);
    if (!w->parent) display::GetDisplay().Destroy(w->hwnd);
    DeleteWindowRow(w->hwnd);
  }
}

std::vector<HWND> Descendants(HWND parent) {
  std::lock_guard<std::mutex> lock(WindowLock());
  std::vector<HWND> out;
  if (!parent) {
    out = R().top_levels;
    return out;
  }
  if (Window* w = WindowLocked(parent)) CollectDescendantsLocked(w->children, &out);
  return out;
}

RECT ScreenRectLocked(const Window& w) {
  RECT r = w.rect;
  for (const Window* parent = WindowLocked(w.parent); parent;
       parent = WindowLocked(parent->parent)) {
    r.left += parent->rect.left;
    r.right += parent->rect.left;
    r.top += parent->rect.top;
    r.bottom += parent->rect.top;
  }
  return r;
}

bool VisibleLocked(const Window& w) {
  const Window* cur = &w;
  for (;;) {
    if (!(cur->style & WS_VISIBLE)) return false;
    if (!cur->parent) return true;
    cur = WindowLocked(cur->parent);
    if (!cur) return false;
  }
}

HWND TopLevelOf(HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowLock());
  for (;;) {
    Window* w = WindowLocked(hwnd);
    if (!w) return nullptr;
    if (!w->parent) return hwnd;
    hwnd = w->parent;
  }
}

// ---- Window rows in the store -----------------------------------------------------------

int64_t InsertWindowRow(DWORD thread_id, bool top_level, const std::u16string& class_name,
                        const std::string& endpoint) {
  Store* store = MachineStore();
  if (!store) return 0;
  const DWORD process = GetCurrentProcessId();  // before the store's lock: it takes its own
  Transaction tx(store);
  if (!tx.ok()) return 0;
  Statement st(store->db(),
               "INSERT INTO windows (process, thread, top_level, class_name, title, endpoint) "
               "VALUES (?, ?, ?, ?, '', ?)");
  st.Bind(1, process)
      .Bind(2, thread_id)
      .Bind(3, top_level ? 1 : 0)
      .Bind(4, ToUtf8(class_name))
      .Bind(5, endpoint);
  if (!st.Run()) return 0;
  int64_t id = store->LastInsertId();
  return tx.Commit() ? id : 0;
}

namespace {

// Changes window rows in a transaction of its own; `bind` binds the statement's values.
template <class Bind>
void ChangeWindowRows(const char* sql, Bind bind) {
  Store* store = MachineStore();
  if (!store) return;
  Transaction tx(store);
  Statement st(store->db(), sql);
  if (bind(st).Run()) tx.Commit();
}

}  // namespace

void UpdateWindowRowTitle(HWND hwnd, const std::u16string& title) {
  ChangeWindowRows(
      "UPDATE windows SET title = ? WHERE hwnd = ?", [&](Statement & st) -> auto& {
        return st.Bind(1, ToUtf8(title)).Bind(2, HwndNumber(hwnd));
      });
}

void UpdateWindowRowTopLevel(HWND hwnd, bool top_level) {
  const std::string endpoint = top_level ? EnsureEndpoint() : std::string();
  ChangeWindowRows(
      "UPDATE windows SET top_level = ?, endpoint = ? WHERE hwnd = ?",
      [&](Statement & st) -> auto& {
        return st.Bind(1, top_level ? 1 : 0).Bind(2, endpoint).Bind(3, HwndNumber(hwnd));
      });
}

void DeleteWindowRow(HWND hwnd) {
  ChangeWindowRows(
      "DELETE FROM windows WHERE hwnd = ?", [&](Statement & st) -> auto& {
        return st.Bind(1, HwndNumber(hwnd));
      });
}

bool LookupWindowRow(HWND hwnd, ForeignWindow* out) {
  Store* store = MachineStore();
  if (!store || !hwnd) return false;
  {
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    Statement st(store->db(),
                 "SELECT process, thread, top_level, class_name, title, endpoint FROM windows "
                 "WHERE hwnd = ?");
    st.Bind(1, HwndNumber(hwnd));
    if (!st.Step()) return false;
    out->process = static_cast<DWORD>(st.Int(0));
    out->thread = static_cast<DWORD>(st.Int(1));
    out->top_level = st.Int(2) != 0;
    out->class_name = FromUtf8(st.Text(3));
    out->title = FromUtf8(st.Text(4));
    out->endpoint = st.Text(5);
  }
  return ProcessIsLive(out->process);
}

}  // namespace user32

using namespace user32;

// ---- Creation and destruction ---------------------------------------------------------------

namespace {

// Where a new window goes: its parent (child windows) or owner (top-level windows).
struct Relations {
  bool child = false;
  bool message_only = false;
  bool top_level = false;
  HWND parent = nullptr;  // the real parent: null but for a child window
  HWND owner = nullptr;
};

// The relations CreateWindowExW's parent gives; false with the last error set when they
// cannot be.
bool RelationsOf(DWORD style, HWND parent, Relations* out) {
  out->message_only = parent == HWND_MESSAGE;
  if (out->message_only) parent = nullptr;
  out->child = (style & WS_CHILD) != 0;
  if (out->child && !parent) {
    SetLastError(ERROR_TLW_WITH_WSCHILD);
    return false;
  }
  if (parent && !FindLocalChecked(parent)) return false;
  out->owner = out->child ? nullptr : (parent ? GetAncestor(parent, GA_ROOT) : nullptr);
  out->parent = out->child ? parent : nullptr;
  out->top_level = !out->child && !out->message_only;
  return true;
}

// The rectangle asked for, with CW_USEDEFAULT replaced as Windows does.
RECT InitialRect(bool child, int x, int y, int width, int height) {
  if (child) {
    if (x == CW_USEDEFAULT) x = y = 0;
    if (width == CW_USEDEFAULT) width = height = 0;
  } else {
    RECT work = display::GetDisplay().WorkArea();
    if (x == CW_USEDEFAULT) {
      x = work.left;
      y = work.top;
    }
    if (width == CW_USEDEFAULT) {
      width = 640;
      height = 480;
    }
  }
  return RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
}

// Numbers, records and links a new window, still hidden, and gives a top-level one to the
// display; null with the last error set.
std::shared_ptr<Window> NewWindow(const std::shared_ptr<WindowClass>& cls, DWORD style,
                                  DWORD ex_style, const Relations& rel, const RECT& rect,
                                  HMENU menu, HINSTANCE instance) {
  const DWORD thread_id = CurrentQueue()->thread_id;
  std::string endpoint = rel.top_level ? EnsureEndpoint() : std::string();
  int64_t number = InsertWindowRow(thread_id, rel.top_level, cls->name, endpoint);
  if (!number) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->hwnd = ToHwnd(number);
  w->thread_id = thread_id;
  w->process_id = GetCurrentProcessId();
  w->cls = cls;
  w->proc = cls->proc;
  w->style = style & ~WS_VISIBLE;
  w->ex_style = ex_style;
  w->instance = instance;
  w->extra.assign(static_cast<size_t>(cls->window_extra), 0);
  w->parent = rel.parent;
  w->owner = rel.owner;
  w->id = rel.child ? reinterpret_cast<LONG_PTR>(menu) : 0;
  w->rect = rect;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    R().windows[number] = w;
    cls->windows++;
    if (!rel.message_only) LinkLast(*w);
  }
  if (rel.top_level) display::GetDisplay().Create(w->hwnd, w->rect, ex_style);
  return w;
}

// WM_GETMINMAXINFO of a new top-level window: the work area.
void AskMinMaxInfo(HWND hwnd) {
  MINMAXINFO info{};
  RECT work = display::GetDisplay().WorkArea();
  info.ptMaxSize = POINT{work.right - work.left, work.bottom - work.top};
  info.ptMaxPosition = POINT{work.left, work.top};
  info.ptMaxTrackSize = info.ptMaxSize;
  SendInternal(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
}

// WM_NCCREATE to WM_MOVE, in Windows' order: an overlapped window (top-level, not a popup) is
// asked for its limits first, and is told its size and place only when first shown. False
// when the procedure refused the window or destroyed it meanwhile; a refused window is taken
// away.
bool SendCreationMessages(Window& w, bool overlapped, CREATESTRUCTW* cs) {
  const HWND hwnd = w.hwnd;
  auto refused = [&](bool destroy_sent) {
    if (IsWindow(hwnd)) {
      if (destroy_sent) SendInternal(hwnd, WM_DESTROY, 0, 0);
      FreeWindow(hwnd);
    }
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return false;
  };
  if (overlapped) AskMinMaxInfo(hwnd);
  if (!SendInternal(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(cs))) return refused(false);
  if (!IsWindow(hwnd)) return false;
  RECT client = RECT{cs->x, cs->y, cs->x + cs->cx, cs->y + cs->cy};
  SendInternal(hwnd, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&client));
  if (SendInternal(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(cs)) == -1) return refused(true);
  if (!IsWindow(hwnd)) return false;
  if (overlapped) {
    std::lock_guard<std::mutex> lock(WindowLock());
    w.needs_size = true;
    return true;
  }
  SendInternal(hwnd, WM_SIZE, SIZE_RESTORED, PackPoint(cs->cx, cs->cy));
  SendInternal(hwnd, WM_MOVE, 0, PackPoint(cs->x, cs->y));
  return true;
}

// Shows a window made with WS_VISIBLE, in the state its style asks for.
void ShowAsCreated(HWND hwnd, DWORD style) {
  if (!(style & WS_VISIBLE)) return;
  ShowWindow(hwnd, (style & WS_MINIMIZE)   ? SW_SHOWMINIMIZED
                   : (style & WS_MAXIMIZE) ? SW_SHOWMAXIMIZED
                                           : SW_SHOW);
}

}  // namespace

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param) {
  std::shared_ptr<WindowClass> cls;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    cls = FindClassLocked(class_name);
  }
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  Relations rel;
  if (!RelationsOf(style, parent, &rel)) return nullptr;
  const RECT rect = InitialRect(rel.child, x, y, width, height);
  std::shared_ptr<Window> w = NewWindow(cls, style, ex_style, rel, rect, menu, instance);
  if (!w) return nullptr;
  const HWND hwnd = w->hwnd;

  CREATESTRUCTW cs{};
  cs.lpCreateParams = param;
  cs.hInstance = instance;
  cs.hMenu = menu;
  cs.hwndParent = rel.message_only ? nullptr : parent;
  cs.x = rect.left;
  cs.y = rect.top;
  cs.cx = rect.right - rect.left;
  cs.cy = rect.bottom - rect.top;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = window_name;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  const bool overlapped = rel.top_level && !(style & WS_POPUP);
  if (!SendCreationMessages(*w, overlapped, &cs)) return nullptr;
  if (IsWindow(hwnd)) NotifyParent(*w, WM_CREATE);
  if (!IsWindow(hwnd)) return nullptr;
  InvalidateAll(hwnd, true);
  ShowAsCreated(hwnd, style);
  return IsWindow(hwnd) ? hwnd : nullptr;
}

BOOL DestroyWindow(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return FALSE;
  if (w->thread_id != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  bool child, visible;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    if (w->destroying) return TRUE;
    w->destroying = true;
    child = (w->style & WS_CHILD) != 0;
    visible = (w->style & WS_VISIBLE) != 0;
  }
  NotifyParent(*w, WM_DESTROY);
  if (!IsWindow(hwnd)) return TRUE;
  if (visible) {
    if (child)
      ShowWindow(hwnd, SW_HIDE);
    else
      SetWindowPos(hwnd, nullptr, 0, 0, 0, 0, SWP_HIDEWINDOW | SWP_NOACTIVATE | kVisibilityOnly);
  }
  if (!IsWindow(hwnd)) return TRUE;
  if (!child) {
    std::vector<HWND> owned;
    {
      std::lock_guard<std::mutex> lock(WindowLock());
      for (auto& [number, other] : R().windows)
        if (other->owner == hwnd && !other->destroying) owned.push_back(other->hwnd);
    }
    for (HWND o : owned) {
      std::shared_ptr<Window> ow = FindLocal(o);
      if (ow && ow->thread_id == GetCurrentThreadId())
        DestroyWindow(o);
      else if (ow) {
        std::lock_guard<std::mutex> lock(WindowLock());
        ow->owner = nullptr;
      }
    }
  }
  SendDestroyMessages(hwnd);
  if (!IsWindow(hwnd)) return TRUE;
  FreeWindow(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  if (!hwnd) return FALSE;
  if (FindLocal(hwnd)) return TRUE;
  ForeignWindow row;
  return LookupWindowRow(hwnd, &row) && row.process != GetCurrentProcessId() ? TRUE : FALSE;
}

LRESULT CallWindowProcW(WNDPROC proc, HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (!proc) return 0;
  return proc(hwnd, msg, wparam, lparam);
}

// ---- Window data ----------------------------------------------------------------------------

namespace {

// The LONG_PTR at `index` of a window's extra bytes, or null with ERROR_INVALID_INDEX.
BYTE* ExtraSlotLocked(Window& w, int index) {
  if (index < 0 || static_cast<size_t>(index) + sizeof(LONG_PTR) > w.extra.size()) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return w.extra.data() + index;
}

}  // namespace

LONG_PTR GetWindowLongPtrW(HWND hwnd, int index) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return 0;
  std::lock_guard<std::mutex> lock(WindowLock());
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE:
      return reinterpret_cast<LONG_PTR>(w->instance);
    case GWLP_HWNDPARENT:
      return reinterpret_cast<LONG_PTR>(w->parent ? w->parent : w->owner);
    case GWL_STYLE:
      return static_cast<LONG_PTR>(w->style);
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(w->ex_style);
    case GWLP_USERDATA:
      return w->user_data;
    case GWLP_ID:
      return w->id;
  }
  BYTE* slot = ExtraSlotLocked(*w, index);
  if (!slot) return 0;
  LONG_PTR value;
  std::memcpy(&value, slot, sizeof(value));
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return 0;
  SetLastError(ERROR_SUCCESS);
  LONG_PTR old = 0;
  bool visibility_changed = false;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    switch (index) {
      case GWLP_WNDPROC:
        old = reinterpret_cast<LONG_PTR>(w->proc);
        w->proc = reinterpret_cast<WNDPROC>(value);
        return old;
      case GWLP_HINSTANCE:
        old = reinterpret_cast<LONG_PTR>(w->instance);
        w->instance = reinterpret_cast<HINSTANCE>(value);
        return old;
      case GWLP_HWNDPARENT:
        old = reinterpret_cast<LONG_PTR>(w->owner);
        if (!w->parent) w->owner = reinterpret_cast<HWND>(value);
        return old;
      case GWL_STYLE:
        old = static_cast<LONG_PTR>(w->style);
        visibility_changed = ((w->style ^ static_cast<DWORD>(value)) & WS_VISIBLE) != 0;
        w->style = static_cast<DWORD>(value);
        break;
      case GWL_EXSTYLE:
        old = static_cast<LONG_PTR>(w->ex_style);
        w->ex_style = static_cast<DWORD>(value);
        return old;
      case GWLP_USERDATA:
        old = w->user_data;
        w->user_data = value;
        return old;
      case GWLP_ID:
        old = w->id;
        w->id = value;
        return old;
      default: {
        BYTE* slot = ExtraSlotLocked(*w, index);
        if (!slot) return 0;
        std::memcpy(&old, slot, sizeof(old));
        std::memcpy(slot, &value, sizeof(value));
        return old;
      }
    }
  }
  if (visibility_changed && !w->parent)
    display::GetDisplay().Show(hwnd, (static_cast<DWORD>(value) & WS_VISIBLE) != 0);
  return old;
}

LONG GetWindowLongW(HWND hwnd, int index) {
  return static_cast<LONG>(GetWindowLongPtrW(hwnd, index));
}

LONG SetWindowLongW(HWND hwnd, int index, LONG value) {
  return static_cast<LONG>(SetWindowLongPtrW(hwnd, index, value));
}

int GetWindowTextW(HWND hwnd, LPWSTR text, int max_count) {
  if (!text || max_count <= 0) return 0;
  if (FindLocal(hwnd)) {
    text[0] = 0;
    return static_cast<int>(SendMessageW(hwnd, WM_GETTEXT, static_cast<WPARAM>(max_count),
                                         reinterpret_cast<LPARAM>(text)));
  }
  ForeignWindow row;
  if (!LookupWindowRow(hwnd, &row)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    text[0] = 0;
    return 0;
  }
  return CopyText(row.title, text, static_cast<size_t>(max_count));
}

int GetWindowTextLengthW(HWND hwnd) {
  if (FindLocal(hwnd)) return static_cast<int>(SendMessageW(hwnd, WM_GETTEXTLENGTH, 0, 0));
  ForeignWindow row;
  if (!LookupWindowRow(hwnd, &row)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  return static_cast<int>(row.title.size());
}

BOOL SetWindowTextW(HWND hwnd, LPCWSTR text) {
  if (!FindLocalChecked(hwnd)) return FALSE;
  return SendMessageW(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)) ? TRUE : FALSE;
}

int GetClassNameW(HWND hwnd, LPWSTR class_name, int max_count) {
  if (!class_name || max_count <= 0) return 0;
  std::u16string name;
  if (std::shared_ptr<Window> w = FindLocal(hwnd)) {
    name = w->cls->name;
  } else {
    ForeignWindow row;
    if (!LookupWindowRow(hwnd, &row)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    name = row.class_name;
  }
  return CopyText(name, class_name, static_cast<size_t>(max_count));
}

// ---- Relations ------------------------------------------------------------------------------

HWND GetParent(HWND hwnd) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  if (w->style & WS_CHILD) return w->parent;
  if (w->style & WS_POPUP) return w->owner;
  return nullptr;
}

HWND SetParent(HWND child, HWND new_parent) {
  std::shared_ptr<Window> w = FindLocalChecked(child);
  if (!w || (new_parent && !FindLocalChecked(new_parent))) return nullptr;
  HWND old;
  bool was_top, now_top;
  {
    std::lock_guard<std::mutex> lock(WindowLock());
    old = w->parent;
    was_top = old == nullptr;
    Unlink(*w);
    w->parent = new_parent;
    if (new_parent) {
      w->style = (w->style | WS_CHILD) & ~WS_POPUP;
    } else {
      w->style &= ~WS_CHILD;
    }
    LinkLast(*w);
    now_top = new_parent == nullptr;
  }
  if (was_top != now_top) {
    UpdateWindowRowTopLevel(child, now_top);
    if (now_top) {
      RECT r;
      GetWindowRect(child, &r);
      display::GetDisplay().Create(child, r, w->ex_style);
      if (IsWindowVisible(child)) display::GetDisplay().Show(child, true);
    } else {
      display::GetDisplay().Destroy(child);
      std::lock_guard<std::mutex> lock(WindowLock());
      ReleaseFrameLocked(*w);
    }
  }
  InvalidateAll(child, true);
  return old;
}

HWND GetAncestor(HWND hwnd, UINT flags) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  switch (flags) {
    case GA_PARENT:
      return w->parent;
    case GA_ROOT:
    case GA_ROOTOWNER: {
      const Window* cur = w.get();
      for (;;) {
        HWND up = cur->parent ? cur->parent : flags == GA_ROOTOWNER ? cur->owner : nullptr;
        const Window* next = up ? WindowLocked(up) : nullptr;
        if (!next) return cur->hwnd;
        cur = next;
      }
    }
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

HWND GetWindow(HWND hwnd, UINT cmd) {
  std::shared_ptr<Window> w = FindLocalChecked(hwnd);
  if (!w) return nullptr;
  std::lock_guard<std::mutex> lock(WindowLock());
  if (cmd == GW_OWNER) return w->parent ? nullptr : w->owner;
  if (cmd == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  const std::vector<HWND>* siblings = SiblingsLocked(*w);
  if (!siblings || siblings->empty()) return nullptr;
  auto pos = std::find(siblings->begin(), siblings->end(), hwnd);
  switch (cmd) {
    case GW_HWNDFIRST:
      return siblings->front();
    case GW_HWNDLAST:
      return siblings->back();
    case GW_HWNDNEXT:
      return pos == siblings->end() || pos + 1 == siblings->end() ? nullptr : *(pos + 1);
    case GW_HWNDPREV:
      return pos == siblings->end() || pos == siblings->begin() ? nullptr : *(pos - 1);
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return nullptr;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  std::lock_guard<std::mutex> lock(WindowLock());
  for (;;) {
    Window* w = WindowLocked(hwnd);
    if (!w || !(w->style & WS_CHILD)) return FALSE;
    hwnd = w->parent;
    if (hwnd == parent) return TRUE;
  }
}

BOOL EnumChildWindows(HWND parent, WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE;
  for (HWND hwnd : Descendants(parent))
    if (FindLocal(hwnd) && !proc(hwnd, lparam)) return FALSE;
  return TRUE;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM lparam) {
  if (!proc) return FALSE;
  for (HWND hwnd : Descendants(nullptr))
    if (FindLocal(hwnd) && !proc(hwnd, lparam)) return FALSE;
  return TRUE;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR window_name) {
  Store* store = MachineStore();
  if (!store) return nullptr;
  std::u16string want_class;
  if (class_name && IsAtom(class_name)) {
    std::lock_guard<std::mutex> lock(WindowLock());
    std::shared_ptr<WindowClass> cls = FindClassLocked(class_name);
    if (!cls) return nullptr;
    want_class = cls->folded;
  } else if (class_name) {
    want_class = Fold(class_name);
  }
  std::u16string want_title = window_name ? Fold(window_name) : std::u16string();
  struct Row {
    int64_t hwnd;
    DWORD process;
  };
  std::vector<Row> rows;
  {
    std::lock_guard<std::recursive_mutex> lock(store->mutex());
    Statement st(store->db(),
                 "SELECT hwnd, process, class_name, title FROM windows WHERE top_level = 1 "
                 "ORDER BY hwnd DESC");
    while (st.Step()) {
      if (class_name && Fold(FromUtf8(st.Text(2))) != want_class) continue;
      if (window_name && Fold(FromUtf8(st.Text(3))) != want_title) continue;
      rows.push_back(Row{st.Int(0), static_cast<DWORD>(st.Int(1))});
    }
  }
  for (const Row& row : rows) {
    const bool found = row.process == GetCurrentProcessId() ? FindLocal(ToHwnd(row.hwnd)) != nullptr
                                                            : ProcessIsLive(row.process);
    if (found) return ToHwnd(row.hwnd);
  }
  return nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, LPDWORD process_id) {
  if (std::shared_ptr<Window> w = FindLocal(hwnd)) {
    if (process_id) *process_id = w->process_id;
    return w->thread_id;
  }
  ForeignWindow row;
  if (!LookupWindowRow(hwnd, &row) || row.process == GetCurrentProcessId()) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (process_id) *process_id = row.process;
  return row.thread;
}

}  // namespace win32
