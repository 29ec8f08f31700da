// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/button.h"
#include "ui/control.h"
#include "ui/edit.h"
#include "ui/embedded_resources.h"
#include "ui/paint_manager.h"
#include "ui/progress.h"
#include "ui/win32/uia/uia_core.h"
#include "ui/win32/uia/win32_accessible.h"
// clang-format on

#include <gtest/gtest.h>
#include <oleacc.h>
#include <oleauto.h>
#include <uiautomationclient.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wide_text.h"

// The provider tree walked in-process, as UI Automation's core would walk it
// for a client (an outside client cannot run under Wine), over the installer's
// real main window layout in a hidden window.

// The host interface, like COM's, is never deleted through its base.
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"

namespace {

// The providers' own interfaces, ids and error codes, as a client sees them.
using InvokeProvider = ui::UiaInvokeProvider;
using RangeValueProvider = ui::UiaRangeValueProvider;
using ValueProvider = ui::UiaValueProvider;
template <class T>
using Com = platform::ComPtr<T>;

// References bind to the ids the providers themselves use, so the tests ask for exactly the
// interfaces the tree answers to and no second copy of an id can drift from the first.
constexpr const GUID& kIidInvoke = ui::uia::kIidInvokeProvider;
constexpr const GUID& kIidValue = ui::uia::kIidValueProvider;
constexpr const GUID& kIidRangeValue = ui::uia::kIidRangeValueProvider;
constexpr int kButton = ui::uia::kButtonControlType;
constexpr int kEdit = ui::uia::kEditControlType;
constexpr int kProgressBar = ui::uia::kProgressBarControlType;
constexpr int kText = ui::uia::kTextControlType;
constexpr int kWindow = ui::uia::kWindowControlType;
constexpr HRESULT kNotAvailable = ui::uia::kNotAvailable;
constexpr HRESULT kNotEnabled = ui::uia::kNotEnabled;
// The two offsets are non-zero and unequal, so a rectangle that leaves out the window's origin, or
// swaps its axes, fails the bounds checks.
constexpr int kWindowLeft = 120;
constexpr int kWindowTop = 70;

// Asks the object for another of its interfaces; the result is empty when it has none. The raw
// pointer stays the caller's, and it may be null: Pattern passes on the null it holds when an
// element lacks a pattern, and the tests then expect an empty pointer.
template <class To, class From>
Com<To> Query(From* from, REFIID iid) {
  return Com<From>::Share(from).template As<To>(iid);
}

// COM identity: the IUnknown both answer with.
template <class A, class B>
bool SameObject(A* a, B* b) {
  // COM promises one fixed pointer per object only for IUnknown; two other interface pointers of
  // one object may differ in address. An empty pointer on either side makes the answer false, so
  // two nulls do not count as the same object.
  Com<IUnknown> ua = Query<IUnknown>(a, IID_IUnknown);
  Com<IUnknown> ub = Query<IUnknown>(b, IID_IUnknown);
  return ua && ub && ua.get() == ub.get();
}

// Holds a VARIANT for one call. Initialised to VT_EMPTY, it can be cleared even if the call failed
// before writing to it, and the clearing frees the string a text property hands over.
struct Variant {
  VARIANT v;
  Variant() { ::VariantInit(&v); }
  ~Variant() { ::VariantClear(&v); }
};

// A property read as text ("" when empty or not text), number or flag.
std::string Text(IRawElementProviderFragment* fragment, PROPERTYID id) {
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(fragment, IID_IRawElementProviderSimple);
  Variant value;
  // The type tag is checked before the union is read, since bstrVal means something only under
  // VT_BSTR. A failed call and an empty text both come out as "", so a test that cares about the
  // error code calls GetPropertyValue itself.
  if (!simple || FAILED(simple->GetPropertyValue(id, &value.v)) || value.v.vt != VT_BSTR) return "";
  return platform::WideToUtf8(value.v.bstrVal);
}

// A property read as a whole number, or -1 when the call fails or the value has another type.
// Control type ids are positive, so -1 cannot pass for one of them.
int Number(IRawElementProviderFragment* fragment, PROPERTYID id) {
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(fragment, IID_IRawElementProviderSimple);
  Variant value;
  if (!simple || FAILED(simple->GetPropertyValue(id, &value.v)) || value.v.vt != VT_I4) return -1;
  return value.v.lVal;
}

// 1 true, 0 false, -1 not a flag.
int Flag(IRawElementProviderFragment* fragment, PROPERTYID id) {
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(fragment, IID_IRawElementProviderSimple);
  Variant value;
  if (!simple || FAILED(simple->GetPropertyValue(id, &value.v)) || value.v.vt != VT_BOOL) return -1;
  // VARIANT_TRUE is -1, not 1, so the value is compared with the constant. A provider that stored
  // a plain 1 would read as 0 here and fail the tests.
  return value.v.boolVal == VARIANT_TRUE ? 1 : 0;
}

// One step through the tree. The result code is dropped: an empty pointer stands for no element
// there, for a failed call and for an empty start alike. Tests of the code itself call Navigate
// directly.
Com<IRawElementProviderFragment> Go(IRawElementProviderFragment* from,
                                    NavigateDirection direction) {
  Com<IRawElementProviderFragment> to;
  if (from != nullptr) from->Navigate(direction, to.out());
  return to;
}

// Fetches a pattern in two steps, because GetPatternProvider hands back a bare IUnknown that must
// then be asked for the pattern's own interface. An element without the pattern leaves the
// IUnknown null, and the result is empty.
template <class T>
Com<T> Pattern(IRawElementProviderFragment* fragment, PATTERNID id, REFIID iid) {
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(fragment, IID_IRawElementProviderSimple);
  Com<IUnknown> unknown;
  if (simple) simple->GetPatternProvider(id, unknown.out());
  return Query<T>(unknown.get(), iid);
}

// Copies the id into a vector so that ids can be compared by value. The array belongs to the
// caller and is destroyed here. A failed call and a null array both give an empty vector, and the
// root is expected to give one.
std::vector<int> RuntimeId(IRawElementProviderFragment* fragment) {
  SAFEARRAY* array = nullptr;
  std::vector<int> id;
  if (FAILED(fragment->GetRuntimeId(&array)) || array == nullptr) return id;
  LONG low = 0;
  // With these starting bounds the loop runs no rounds if the bounds cannot be read. The upper
  // bound is inclusive: an array bounded 0 to 1 yields two parts.
  LONG high = -1;
  ::SafeArrayGetLBound(array, 1, &low);
  ::SafeArrayGetUBound(array, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    LONG part = 0;
    ::SafeArrayGetElement(array, &i, &part);
    id.push_back(part);
  }
  ::SafeArrayDestroy(array);
  return id;
}

// Dispatches what the thread has queued, without waiting.
void PumpMessages() {
  MSG msg;
  // The null window takes messages for every window of this thread. The cap of 1000 ends the loop
  // even if handling one message keeps queueing another, so a test fails instead of hanging.
  for (int i = 0; i < 1000 && ::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++i) {
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
  }
}

// The host gives the tree the control manager through GetControlTree and always reports input as
// enabled. The paint, mouse and key callbacks can stay empty, since TestWindowProc forwards
// nothing to them.
class TestHost : public ui::NativeWindowHost {
 public:
  explicit TestHost(ui::CPaintManagerUI& manager) : manager_(manager) {}
  void OnNativePaint(ui::Canvas&) override {}
  void OnNativeMouseMove(double, double) override {}
  void OnNativeMouseLeave() override {}
  bool OnNativeMouseDown(double, double) override { return false; }
  void OnNativeMouseUp(double, double) override {}
  bool OnNativeKey(ui::WPARAM, bool) override { return false; }
  void OnNativeCloseRequest() override {}
  void OnNativeScaleChanged(int) override {}
  bool WantsHandCursorAt(double, double) const override { return false; }
  bool IsInputEnabled() const override { return true; }
  ui::CPaintManagerUI* GetControlTree() override { return &manager_; }

 private:
  ui::CPaintManagerUI& manager_;
};

class Clicks : public ui::INotifyUI {
 public:
  // Keeps the senders of clicks in order of arrival and ignores other notifications, so a test can
  // compare the whole list and notice a click too many as well as one missing.
  void Notify(ui::TNotifyUI& msg) override {
    if (msg.sType == "click" && msg.pSender != nullptr) names.push_back(msg.pSender->GetName());
  }
  std::vector<std::string> names;
};

// WM_GETOBJECT gets no special handling here, which is why the tests call the tree's OnGetObject
// themselves.
LRESULT CALLBACK TestWindowProc(::HWND hwnd, UINT msg, ::WPARAM wparam, ::LPARAM lparam) {
  return ::DefWindowProcW(hwnd, msg, wparam, lparam);
}

::HWND CreateHiddenWindow() {
  // Each test makes its own window, but a class name can be registered only once in the process; a
  // second attempt would fail. The static runs the registration at the first call and keeps its
  // outcome for the later ones.
  static const bool registered = [] {
    WNDCLASSEXW window_class{};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = TestWindowProc;
    window_class.hInstance = ::GetModuleHandleW(nullptr);
    window_class.lpszClassName = L"PeloraAccessibleTest";
    return ::RegisterClassExW(&window_class) != 0;
  }();
  if (!registered) return nullptr;
  // A popup has no frame: its client area starts at the window's corner.
  return ::CreateWindowExW(0, L"PeloraAccessibleTest", L"Pelora 安装", WS_POPUP, kWindowLeft,
                           kWindowTop, 650, 207, nullptr, nullptr, ::GetModuleHandleW(nullptr),
                           nullptr);
}

class Win32AccessibleTest : public ::testing::Test {
 protected:
  // A failed ASSERT here leaves the members after it empty and skips the test body, but TearDown
  // still runs, so it has to cope with a window or tree that was never made.
  void SetUp() override {
    // The skin archive built into this program as into the installer.
    ASSERT_TRUE(
        ui::CPaintManagerUI::SetResourceZip(ui::FindEmbeddedResource(ui::kSkinZipResource)));
    std::string error;
    ASSERT_TRUE(manager_.LoadLayout("main.xml", &error)) << error;
    // The same 650 by 207 as the hidden window, so at scale 1 a layout unit is a client pixel and
    // a control's screen position is the window's corner plus its layout position.
    manager_.SetClientSize(650, 207);
    manager_.AddNotifier(&clicks_);
    hwnd_ = CreateHiddenWindow();
    ASSERT_NE(hwnd_, nullptr);
    tree_ = std::make_unique<ui::Win32AccessibleTree>(hwnd_, host_);
    root_ = tree_->GetRoot();
    ASSERT_TRUE(root_);
    // Two interfaces of the one root object: this one is for navigation and properties, root_ for
    // finding elements by point and by focus.
    root_fragment_ =
        Query<IRawElementProviderFragment>(root_.get(), IID_IRawElementProviderFragment);
    ASSERT_TRUE(root_fragment_);
  }

  // Takes down in the reverse of SetUp: the providers are released before the tree, and the tree
  // goes before the window it was built on. The pump then drains the queue so that no message
  // reaches the next test. The notifier is taken off because clicks_ is destroyed before manager_.
  void TearDown() override {
    root_fragment_ = {};
    root_ = {};
    tree_.reset();
    if (hwnd_ != nullptr) ::DestroyWindow(hwnd_);
    PumpMessages();
    manager_.RemoveNotifier(&clicks_);
  }

  // The root's children, first to last.
  std::vector<Com<IRawElementProviderFragment>> Children() {
    std::vector<Com<IRawElementProviderFragment>> children;
    Com<IRawElementProviderFragment> child = Go(root_fragment_.get(), NavigateDirection_FirstChild);
    for (int i = 0; child && i < 100; ++i) {
      // The next sibling is fetched first, because the push_back below moves the pointer out and
      // leaves child empty. The limit of 100 in the loop stops a walk whose siblings form a ring.
      Com<IRawElementProviderFragment> next = Go(child.get(), NavigateDirection_NextSibling);
      children.push_back(std::move(child));
      child = std::move(next);
    }
    return children;
  }

  // The child whose automation id is name.
  Com<IRawElementProviderFragment> Child(std::string_view name) {
    // Each call walks the tree anew, so it finds only what is shown at that moment. A test that
    // wants the provider of a control about to be hidden must take it beforehand. With no match
    // the result is empty.
    for (auto& child : Children()) {
      if (Text(child.get(), UIA_AutomationIdPropertyId) == name) return std::move(child);
    }
    return {};
  }

  // Swaps the two views as the installer's window would. Nothing in this fixture tells the tree
  // about a changed layout, so OnTreeChanged is called by hand, and the pump then runs whatever
  // was queued.
  void ShowProgressView() {
    manager_.FindControl("vlFolder")->SetVisible(false);
    manager_.FindControl("vlProgress")->SetVisible(true);
    tree_->OnTreeChanged();
    PumpMessages();
  }

  // The order of these members matters: host_ takes a reference to manager_ as it is built, and
  // being declared first manager_ is also destroyed last.
  ui::CPaintManagerUI manager_;
  TestHost host_{manager_};
  Clicks clicks_;
  ::HWND hwnd_ = nullptr;
  std::unique_ptr<ui::Win32AccessibleTree> tree_;
  Com<IRawElementProviderFragmentRoot> root_;
  Com<IRawElementProviderFragment> root_fragment_;
};

struct Expected {
  std::string automation_id;
  std::string name;
  int control_type;
};

// Reduces each element to the three values the layout tests compare. A value that cannot be read
// becomes "" or -1, so an element that fails to answer shows up as a mismatch in its control type.
std::vector<Expected> Describe(const std::vector<Com<IRawElementProviderFragment>>& children) {
  std::vector<Expected> described;
  for (const auto& child : children) {
    described.push_back({Text(child.get(), UIA_AutomationIdPropertyId),
                         Text(child.get(), UIA_NamePropertyId),
                         Number(child.get(), UIA_ControlTypePropertyId)});
  }
  return described;
}

// EXPECT_EQ on two vectors compares them element by element through this operator, including their
// length and order.
bool operator==(const Expected& a, const Expected& b) {
  return a.automation_id == b.automation_id && a.name == b.name && a.control_type == b.control_type;
}

// GoogleTest finds this by its name and argument type, and prints a readable triple for each
// element in place of its raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.automation_id << ", " << e.name << ", " << e.control_type << "}";
}

// The list is compared whole, so a control added to, renamed in or moved within this view of
// main.xml must be changed here as well.
TEST_F(Win32AccessibleTest, TheFolderViewShowsItsControlsFlatUnderTheWindowInLayoutOrder) {
  // Pictures, spacers, layouts and the hidden progress view are left out.
  const std::vector<Expected> expected = {
      {"", "Pelora动态壁纸", kText},   {"btnMin", "最小化", kButton},
      {"btnClose", "关闭", kButton},   {"edtPath", "安装路径", kEdit},
      {"btnBrowser", "浏览", kButton}, {"btnInstall", "开始安装", kButton},
  };
  const auto children = Children();
  EXPECT_EQ(Describe(children), expected);

  // Every child names the window as parent and fragment root; the controls are leaves.
  for (const auto& child : children) {
    EXPECT_TRUE(SameObject(Go(child.get(), NavigateDirection_Parent).get(), root_.get()));
    Com<IRawElementProviderFragmentRoot> fragment_root;
    ASSERT_EQ(child->get_FragmentRoot(fragment_root.out()), S_OK);
    EXPECT_TRUE(SameObject(fragment_root.get(), root_.get()));
    EXPECT_FALSE(Go(child.get(), NavigateDirection_FirstChild));
    // Starts as a pointer that is neither null nor valid, so the null check below proves that the
    // call wrote its answer and did not merely return S_OK.
    SAFEARRAY* embedded = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(child->GetEmbeddedFragmentRoots(&embedded), S_OK);
    EXPECT_EQ(embedded, nullptr);
  }

  // Backwards from the last child the same elements come, reversed.
  std::vector<Com<IRawElementProviderFragment>> backwards;
  Com<IRawElementProviderFragment> child = Go(root_fragment_.get(), NavigateDirection_LastChild);
  for (int i = 0; child && i < 100; ++i) {
    Com<IRawElementProviderFragment> previous = Go(child.get(), NavigateDirection_PreviousSibling);
    backwards.push_back(std::move(child));
    child = std::move(previous);
  }
  ASSERT_EQ(backwards.size(), children.size());
  for (size_t i = 0; i < children.size(); ++i) {
    // With six children, backwards[0] must be children[5] and backwards[5] must be children[0].
    // Both walks still hold their pointers, so identity can be compared and not just names.
    EXPECT_TRUE(SameObject(backwards[i].get(), children[children.size() - 1 - i].get())) << i;
  }
}

TEST_F(Win32AccessibleTest, TheRootIsTheWindowHostedByItsHwnd) {
  EXPECT_EQ(Number(root_fragment_.get(), UIA_ControlTypePropertyId), kWindow);
  EXPECT_EQ(Text(root_fragment_.get(), UIA_NamePropertyId), "Pelora 安装");
  // A root hosted in a window gives no runtime id of its own, nor a parent or siblings: UI
  // Automation takes these from the window handle.
  EXPECT_TRUE(RuntimeId(root_fragment_.get()).empty());
  EXPECT_FALSE(Go(root_fragment_.get(), NavigateDirection_Parent));
  EXPECT_FALSE(Go(root_fragment_.get(), NavigateDirection_NextSibling));
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(root_.get(), IID_IRawElementProviderSimple);
  ProviderOptions options{};
  ASSERT_EQ(simple->get_ProviderOptions(&options), S_OK);
  // The options are a set of flags, so only the one bit is tested and others may be set beside it.
  EXPECT_TRUE(options & ProviderOptions_ServerSideProvider);
  // Only the root object id asks for this tree.
  ui::LRESULT result = 0;
  EXPECT_FALSE(tree_->OnGetObject(0, static_cast<ui::LPARAM>(OBJID_CLIENT), &result));
  EXPECT_FALSE(tree_->OnGetObject(0, static_cast<ui::LPARAM>(OBJID_WINDOW), &result));
}

TEST_F(Win32AccessibleTest, TheWindowAnswersUiAutomationsRequestWithTheRoot) {
  // What UI Automation sends the window: WM_GETOBJECT for UiaRootObjectId
  // (-25). The answer is the system's wrapping of the root provider: an
  // object handed over in an LRESULT, whose form is the system's own.
  ui::LRESULT result = 0;
  ASSERT_TRUE(tree_->OnGetObject(0, static_cast<ui::LPARAM>(-25), &result));
  ASSERT_NE(result, 0) << "UiaReturnRawElementProvider returned nothing";
  Com<IUnknown> answered;
  // Turns the LRESULT back into an interface pointer. The 0 is the wParam given to OnGetObject
  // above, which ObjectFromLresult expects unchanged.
  ASSERT_EQ(ObjectFromLresult(static_cast<LRESULT>(result), IID_IUnknown, 0,
                              reinterpret_cast<void**>(answered.out())),
            S_OK);
  EXPECT_TRUE(answered);
}

TEST_F(Win32AccessibleTest, EachInterfaceAnswersForTheSameObject) {
  Com<IRawElementProviderFragment> button = Child("btnInstall");
  ASSERT_TRUE(button);
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(button.get(), IID_IRawElementProviderSimple);
  ASSERT_TRUE(simple);
  EXPECT_TRUE(SameObject(simple.get(), button.get()));
  // Only the root may answer for the fragment root interface. The next check asks the root for it,
  // so a refusal here is not just a wrong id.
  EXPECT_FALSE(
      Query<IRawElementProviderFragmentRoot>(button.get(), IID_IRawElementProviderFragmentRoot));
  EXPECT_TRUE(Query<IRawElementProviderFragmentRoot>(root_fragment_.get(),
                                                     IID_IRawElementProviderFragmentRoot));
  // The same control is the same object however it is reached.
  Com<IRawElementProviderFragment> again = Child("btnInstall");
  // The first pointer is still held while the second is fetched, so this shows one object per
  // control for as long as a client keeps it, not what happens after its release.
  EXPECT_TRUE(SameObject(again.get(), button.get()));
  // A pattern object answers for its own interface and IUnknown only.
  Com<InvokeProvider> invoke =
      Pattern<InvokeProvider>(button.get(), UIA_InvokePatternId, kIidInvoke);
  ASSERT_TRUE(invoke);
  EXPECT_TRUE(Query<IUnknown>(invoke.get(), IID_IUnknown));
  EXPECT_FALSE(Query<ValueProvider>(invoke.get(), kIidValue));
  EXPECT_FALSE(Query<IRawElementProviderSimple>(invoke.get(), IID_IRawElementProviderSimple));
}

TEST_F(Win32AccessibleTest, RuntimeIdsAreDistinctAndStable) {
  const auto children = Children();
  ASSERT_FALSE(children.empty());
  std::vector<std::vector<int>> ids;
  for (const auto& child : children) {
    const std::vector<int> id = RuntimeId(child.get());
    ASSERT_EQ(id.size(), 2u);
    EXPECT_EQ(id[0], 3);  // UiaAppendRuntimeId: the window's id comes first
    // Each id is compared with those of the earlier siblings before its own is added, so every
    // pair is checked once and none against itself.
    for (const auto& seen : ids) EXPECT_NE(seen, id);
    EXPECT_EQ(RuntimeId(child.get()), id);
    ids.push_back(id);
  }
}

TEST_F(Win32AccessibleTest, StatesFollowTheControls) {
  struct Case {
    const char* id;
    int enabled;
    int focusable;
  };
  // The flags are 1 for true and 0 for false; a property that cannot be read as a flag gives -1
  // and fails either way.
  const Case cases[] = {{"btnInstall", 1, 1}, {"edtPath", 1, 1}, {"btnMin", 1, 1}};
  for (const Case& c : cases) {
    Com<IRawElementProviderFragment> child = Child(c.id);
    ASSERT_TRUE(child) << c.id;
    EXPECT_EQ(Flag(child.get(), UIA_IsEnabledPropertyId), c.enabled) << c.id;
    EXPECT_EQ(Flag(child.get(), UIA_IsKeyboardFocusablePropertyId), c.focusable) << c.id;
    // The window is hidden: nothing of it is on the screen, nothing has the keyboard.
    EXPECT_EQ(Flag(child.get(), UIA_IsOffscreenPropertyId), 1) << c.id;
    EXPECT_EQ(Flag(child.get(), UIA_HasKeyboardFocusPropertyId), 0) << c.id;
  }
  auto children = Children();
  ASSERT_FALSE(children.empty());
  EXPECT_EQ(Number(children[0].get(), UIA_ControlTypePropertyId), kText);
  EXPECT_EQ(Flag(children[0].get(), UIA_IsKeyboardFocusablePropertyId), 0);

  Com<IRawElementProviderFragment> install = Child("btnInstall");
  manager_.FindControl("btnInstall")->SetEnabled(false);
  // The provider was taken before the button was disabled, and no OnTreeChanged comes in between,
  // so the state has to be current at the time of the question.
  EXPECT_EQ(Flag(install.get(), UIA_IsEnabledPropertyId), 0);
  EXPECT_EQ(Flag(install.get(), UIA_IsKeyboardFocusablePropertyId), 0);
}

TEST_F(Win32AccessibleTest, BoundsAreTheLayoutBoxesOnTheScreen) {
  for (int scale : {1, 2}) {
    manager_.SetScale(scale);
    for (const char* name : {"btnMin", "edtPath", "btnInstall"}) {
      Com<IRawElementProviderFragment> child = Child(name);
      ASSERT_TRUE(child) << name;
      const ui::UiRect& pos = manager_.FindControl(name)->GetPos();
      UiaRect rect{};
      ASSERT_EQ(child->get_BoundingRectangle(&rect), S_OK);
      // Only the position inside the window is scaled, not the window's own corner. At scale 2 a
      // control at layout left 10 would start at 120 + 10 * 2 = 140, and the 131 by 43 install
      // button measures 262 by 86.
      EXPECT_EQ(rect.left, kWindowLeft + pos.left * scale) << name;
      EXPECT_EQ(rect.top, kWindowTop + pos.top * scale) << name;
      EXPECT_EQ(rect.width, pos.width() * scale) << name;
      EXPECT_EQ(rect.height, pos.height() * scale) << name;
    }
  }
  // The install button's fixed size, so the check above is not of zeros.
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  manager_.SetScale(1);
  UiaRect rect{};
  ASSERT_EQ(install->get_BoundingRectangle(&rect), S_OK);
  EXPECT_EQ(rect.width, 131);
  EXPECT_EQ(rect.height, 43);
  EXPECT_GT(rect.left, kWindowLeft + 300);
}

TEST_F(Win32AccessibleTest, ThePointFindsTheControlDrawnThere) {
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  UiaRect rect{};
  ASSERT_EQ(install->get_BoundingRectangle(&rect), S_OK);
  Com<IRawElementProviderFragment> hit;
  ASSERT_EQ(root_->ElementProviderFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2,
                                            hit.out()),
            S_OK);
  EXPECT_TRUE(SameObject(hit.get(), install.get()));
  // Inside the window but on no control: the window itself.
  Com<IRawElementProviderFragment> empty;
  // The point is (125, 270) on the screen: 5 pixels in from the left edge and 200 down, within the
  // window's height of 207. The outside point below is (110, 60), left of and above the corner,
  // and there the call succeeds with an empty result.
  ASSERT_EQ(root_->ElementProviderFromPoint(kWindowLeft + 5, kWindowTop + 200, empty.out()), S_OK);
  EXPECT_TRUE(SameObject(empty.get(), root_.get()));
  // Outside the window: nothing.
  Com<IRawElementProviderFragment> outside;
  ASSERT_EQ(root_->ElementProviderFromPoint(kWindowLeft - 10, kWindowTop - 10, outside.out()),
            S_OK);
  EXPECT_FALSE(outside);
}

TEST_F(Win32AccessibleTest, InvokeClicksTheButtonFromTheMessageLoop) {
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  Com<InvokeProvider> invoke =
      Pattern<InvokeProvider>(install.get(), UIA_InvokePatternId, kIidInvoke);
  ASSERT_TRUE(invoke);
  ASSERT_EQ(invoke->Invoke(), S_OK);
  // Not inside the client's call: a click may open a modal window.
  EXPECT_TRUE(clicks_.names.empty());
  PumpMessages();
  // The click arrives only once the queue is pumped, and the second pump below shows that one
  // Invoke gives one click.
  EXPECT_EQ(clicks_.names, std::vector<std::string>{"btnInstall"});
  PumpMessages();
  EXPECT_EQ(clicks_.names.size(), 1u);

  // A disabled button refuses, and nothing is clicked later either.
  manager_.FindControl("btnInstall")->SetEnabled(false);
  // The pattern object is the one fetched while the button was enabled, so the state must be
  // checked at each call and not only when the pattern is handed out.
  EXPECT_EQ(invoke->Invoke(), kNotEnabled);
  PumpMessages();
  EXPECT_EQ(clicks_.names.size(), 1u);
}

TEST_F(Win32AccessibleTest, EachRoleHasItsPatternOnly) {
  struct Case {
    const char* id;
    bool invoke;
    bool value;
  };
  for (const Case& c : {Case{"btnClose", true, false}, Case{"edtPath", false, true}}) {
    Com<IRawElementProviderFragment> child = Child(c.id);
    ASSERT_TRUE(child) << c.id;
    EXPECT_EQ(bool(Pattern<InvokeProvider>(child.get(), UIA_InvokePatternId, kIidInvoke)), c.invoke)
        << c.id;
    EXPECT_EQ(bool(Pattern<ValueProvider>(child.get(), UIA_ValuePatternId, kIidValue)), c.value)
        << c.id;
    EXPECT_FALSE(Pattern<RangeValueProvider>(child.get(), UIA_RangeValuePatternId, kIidRangeValue))
        << c.id;
  }
  auto children = Children();
  ASSERT_FALSE(children.empty());
  EXPECT_FALSE(Pattern<InvokeProvider>(children[0].get(), UIA_InvokePatternId, kIidInvoke));
}

TEST_F(Win32AccessibleTest, AFieldWithoutNativeBoxReadsItsText) {
  manager_.FindControl("edtPath")->SetText("C:\\Program Files\\Pelora");
  // The test lets go of the element at the end of this statement and carries on with its pattern
  // alone.
  Com<ValueProvider> value =
      Pattern<ValueProvider>(Child("edtPath").get(), UIA_ValuePatternId, kIidValue);
  ASSERT_TRUE(value);
  BSTR text = nullptr;
  ASSERT_EQ(value->get_Value(&text), S_OK);
  EXPECT_EQ(platform::WideToUtf8(text), "C:\\Program Files\\Pelora");
  ::SysFreeString(text);
  // Starts as the opposite of the expected answer, so a call that returned S_OK without writing
  // would be noticed.
  BOOL read_only = FALSE;
  ASSERT_EQ(value->get_IsReadOnly(&read_only), S_OK);
  EXPECT_TRUE(read_only);
  // Only success is ruled out, the exact error code being left open; the check below shows that
  // the refused text did not reach the control.
  EXPECT_NE(value->SetValue(L"D:\\"), S_OK);
  EXPECT_EQ(manager_.FindControl("edtPath")->GetText(), "C:\\Program Files\\Pelora");
}

TEST_F(Win32AccessibleTest, TheProgressViewReplacesTheFolderView) {
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  ASSERT_TRUE(install);
  ShowProgressView();

  const std::vector<Expected> expected = {
      {"", "Pelora动态壁纸", kText},   {"btnMin", "最小化", kButton},
      {"btnClose", "关闭", kButton},   {"progress", "", kProgressBar},
      {"lblProgressValue", "", kText}, {"btnOperate", "暂停下载", kButton},
  };
  EXPECT_EQ(Describe(Children()), expected);

  // A provider held from before sees its control gone from the tree.
  EXPECT_FALSE(Go(install.get(), NavigateDirection_NextSibling));
  EXPECT_FALSE(Go(install.get(), NavigateDirection_PreviousSibling));
  EXPECT_EQ(Flag(install.get(), UIA_IsOffscreenPropertyId), 1);
  Com<InvokeProvider> invoke =
      Pattern<InvokeProvider>(install.get(), UIA_InvokePatternId, kIidInvoke);
  ASSERT_TRUE(invoke);
  // The hidden button still hands out its pattern but refuses the call as not enabled. The control
  // and the tree both still exist, unlike in the tests that expect kNotAvailable.
  EXPECT_EQ(invoke->Invoke(), kNotEnabled);
  // Filled with ones so that the zero width and height below must have been written by the call.
  UiaRect rect{1, 1, 1, 1};
  ASSERT_EQ(install->get_BoundingRectangle(&rect), S_OK);
  EXPECT_EQ(rect.width, 0);
  EXPECT_EQ(rect.height, 0);

  // The bar's value follows the control.
  Com<RangeValueProvider> range =
      Pattern<RangeValueProvider>(Child("progress").get(), UIA_RangeValuePatternId, kIidRangeValue);
  ASSERT_TRUE(range);
  auto* bar = manager_.FindControl<ui::CProgressUI>("progress");
  ASSERT_NE(bar, nullptr);
  for (int percent : {0, 42, 100}) {
    // The same range object is read after each change, so it must follow the control and not keep
    // the value it had when it was fetched.
    bar->SetValue(percent);
    tree_->OnTreeChanged();
    PumpMessages();
    double value = -1;
    ASSERT_EQ(range->get_Value(&value), S_OK);
    EXPECT_EQ(value, percent);
  }
  double minimum = -1;
  double maximum = -1;
  BOOL read_only = FALSE;
  ASSERT_EQ(range->get_Minimum(&minimum), S_OK);
  ASSERT_EQ(range->get_Maximum(&maximum), S_OK);
  ASSERT_EQ(range->get_IsReadOnly(&read_only), S_OK);
  EXPECT_EQ(minimum, 0);
  EXPECT_EQ(maximum, 100);
  EXPECT_TRUE(read_only);
  EXPECT_NE(range->SetValue(10), S_OK);
  // 100 is left from the last round of the loop above, so it shows that the refused 10 changed
  // nothing.
  EXPECT_EQ(bar->GetValue(), 100);
}

TEST_F(Win32AccessibleTest, FocusMovesToTheControlAndTheRootReportsIt) {
  Com<IRawElementProviderFragment> browse = Child("btnBrowser");
  ASSERT_TRUE(browse);
  ASSERT_EQ(browse->SetFocus(), S_OK);
  EXPECT_EQ(manager_.GetFocus(), manager_.FindControl("btnBrowser"));
  Com<IRawElementProviderFragment> focused;
  ASSERT_EQ(root_->GetFocus(focused.out()), S_OK);
  EXPECT_TRUE(SameObject(focused.get(), browse.get()));

  // A label takes no focus; a disabled button neither.
  auto children = Children();
  EXPECT_NE(children[0]->SetFocus(), S_OK);
  manager_.FindControl("btnInstall")->SetEnabled(false);
  EXPECT_NE(Child("btnInstall")->SetFocus(), S_OK);
  // Both refused calls leave the focus where it was instead of clearing it.
  EXPECT_EQ(manager_.GetFocus(), manager_.FindControl("btnBrowser"));

  // Hidden with its view, the button hands the focus on: the root follows.
  ShowProgressView();
  Com<IRawElementProviderFragment> now;
  ASSERT_EQ(root_->GetFocus(now.out()), S_OK);
  EXPECT_FALSE(SameObject(now.get(), browse.get()));
  ui::CControlUI* focus = manager_.GetFocus();
  // Which control takes over the focus is not fixed here. The test asks only that the root and the
  // manager agree: no focus gives S_OK with an empty pointer, otherwise the names must match.
  if (focus == nullptr) {
    EXPECT_FALSE(now);
  } else {
    EXPECT_EQ(Text(now.get(), UIA_AutomationIdPropertyId), focus->GetName());
  }
}

TEST_F(Win32AccessibleTest, ProvidersHeldPastTheTreeAreDefunct) {
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  ASSERT_TRUE(install);
  Com<InvokeProvider> invoke =
      Pattern<InvokeProvider>(install.get(), UIA_InvokePatternId, kIidInvoke);
  ASSERT_TRUE(invoke);
  // A click still queued when the window goes is dropped with it.
  ASSERT_EQ(invoke->Invoke(), S_OK);
  // The test still holds providers and a pattern, so these objects outlive the tree by their
  // reference counts. From here on they must answer without touching it.
  tree_.reset();
  PumpMessages();
  EXPECT_TRUE(clicks_.names.empty());

  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(install.get(), IID_IRawElementProviderSimple);
  // Asking for an interface still works on a defunct provider; it is the calls that need the tree
  // that fail with kNotAvailable.
  ASSERT_TRUE(simple);
  Variant value;
  EXPECT_EQ(simple->GetPropertyValue(UIA_NamePropertyId, &value.v), kNotAvailable);
  EXPECT_EQ(value.v.vt, VT_EMPTY);
  Com<IRawElementProviderFragment> next;
  EXPECT_EQ(install->Navigate(NavigateDirection_NextSibling, next.out()), kNotAvailable);
  UiaRect rect{};
  EXPECT_EQ(install->get_BoundingRectangle(&rect), kNotAvailable);
  EXPECT_EQ(install->SetFocus(), kNotAvailable);
  EXPECT_EQ(invoke->Invoke(), kNotAvailable);
  SAFEARRAY* id = nullptr;
  EXPECT_EQ(install->GetRuntimeId(&id), kNotAvailable);

  Com<IRawElementProviderFragment> first;
  EXPECT_EQ(root_fragment_->Navigate(NavigateDirection_FirstChild, first.out()), kNotAvailable);
  EXPECT_FALSE(first);
  Com<IRawElementProviderFragment> hit;
  EXPECT_EQ(root_->ElementProviderFromPoint(kWindowLeft + 5, kWindowTop + 5, hit.out()),
            kNotAvailable);
  Com<IRawElementProviderFragment> focus;
  EXPECT_EQ(root_->GetFocus(focus.out()), kNotAvailable);
  PumpMessages();
  EXPECT_TRUE(clicks_.names.empty());
}

TEST_F(Win32AccessibleTest, ALayoutLoadedAnewReplacesTheControls) {
  Com<IRawElementProviderFragment> install = Child("btnInstall");
  ASSERT_TRUE(install);
  std::string error;
  ASSERT_TRUE(manager_.LoadLayout("warn.xml", &error)) << error;
  manager_.SetClientSize(480, 180);
  // Loading a layout replaces the controls, and as with a change of view the tree is told by hand
  // before it is walked again.
  tree_->OnTreeChanged();
  PumpMessages();
  const std::vector<Expected> expected = {
      {"btnClose", "关闭", kButton},
      {"lblMsg", "", kText},
      {"btnOK", "确定", kButton},
      {"btnCancel", "取消", kButton},
  };
  EXPECT_EQ(Describe(Children()), expected);
  // The old button is gone, and its provider with it, even where the new
  // layout reuses the button's memory for a control of its own.
  Com<IRawElementProviderSimple> simple =
      Query<IRawElementProviderSimple>(install.get(), IID_IRawElementProviderSimple);
  Variant value;
  // A control that is merely hidden keeps answering, as in the progress view test; one that no
  // longer exists gives kNotAvailable for good.
  EXPECT_EQ(simple->GetPropertyValue(UIA_AutomationIdPropertyId, &value.v), kNotAvailable);
}

}  // namespace
