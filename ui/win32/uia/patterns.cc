// The toolkit's headers come before ui/win32/win32_api.h (windows.h), which
// ui/win32/uia/uia_core.h includes.
// clang-format off
#include "ui/control.h"
#include "ui/progress.h"
#include "ui/win32/uia/uia_core.h"
// clang-format on

namespace ui::uia {

namespace {

// The pattern objects: each holds its control's provider and asks it.
template <class Interface, const GUID& kIid>
class PatternObject : public ComObject<Interface> {
 public:
  // The shared reference keeps the provider alive for as long as a client holds the pattern, even
  // after the tree has dropped it.
  explicit PatternObject(ControlProvider* owner) : owner_(ComPtr<ControlProvider>::Share(owner)) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    const bool known = iid == IID_IUnknown || iid == kIid;
    // Exactly two interfaces are known here; the provider's own interfaces cannot be reached from
    // a pattern object.
    return this->Answer(known ? static_cast<Interface*>(this) : nullptr, out);
  }

 protected:
  // The provider is held, not the control: each call has to ask owner_->Control() again, as the
  // control may be gone since the last one.
  const ComPtr<ControlProvider> owner_;
};

// Returns as soon as the provider has queued the click or refused it.
class InvokePattern final : public PatternObject<UiaInvokeProvider, kIidInvokeProvider> {
 public:
  using PatternObject::PatternObject;
  HRESULT STDMETHODCALLTYPE Invoke() override { return owner_->Invoke(); }
};

// Nothing is cached: each call reads the bar as it is at that moment, and answers kNotAvailable
// once it has gone.
class RangeValuePattern final
    : public PatternObject<UiaRangeValueProvider, kIidRangeValueProvider> {
 public:
  using PatternObject::PatternObject;
  // The bar shows progress: nothing outside sets it.
  HRESULT STDMETHODCALLTYPE SetValue(double value) override {
    (void)value;
    // A live bar refuses the value with kInvalidOperation; kNotAvailable is kept for a control
    // that is gone, so the client can tell the two apart.
    return Progress() != nullptr ? kInvalidOperation : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Value(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = TRUE;
    return Progress() != nullptr ? S_OK : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Maximum(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetMaxValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_Minimum(double* out) override {
    return Read(out, [](const CProgressUI& bar) { return bar.GetMinValue(); });
  }
  HRESULT STDMETHODCALLTYPE get_LargeChange(double* out) override {
    // A bar that cannot be set has no step. The zero still goes through Read, so that a missing
    // bar is reported like everywhere else.
    return Read(out, [](const CProgressUI&) { return 0; });
  }
  HRESULT STDMETHODCALLTYPE get_SmallChange(double* out) override {
    return Read(out, [](const CProgressUI&) { return 0; });
  }

 private:
  const CProgressUI* Progress() const {
    // dynamic_cast of null gives null, so a control that is gone and one that is no progress bar
    // end the same way.
    return dynamic_cast<const CProgressUI*>(owner_->Control());
  }
  // Shared by the numeric getters: checks out, sets it to 0 so that a failure leaves a defined
  // value, then finds the bar. The getter's number is converted to double on assignment.
  template <class Getter>
  HRESULT Read(double* out, Getter getter) const {
    if (out == nullptr) return E_INVALIDARG;
    *out = 0;
    const CProgressUI* bar = Progress();
    if (bar == nullptr) return kNotAvailable;
    *out = getter(*bar);
    return S_OK;
  }
};

// Gives the text of a drawn edit field for reading only; get_IsReadOnly and SetValue have to agree
// on that.
class ValuePattern final : public PatternObject<UiaValueProvider, kIidValueProvider> {
 public:
  using PatternObject::PatternObject;
  // Only a field without a native box gets here: the box is where text is typed.
  HRESULT STDMETHODCALLTYPE SetValue(LPCWSTR value) override {
    (void)value;
    return owner_->Control() != nullptr ? kInvalidOperation : kNotAvailable;
  }
  HRESULT STDMETHODCALLTYPE get_Value(BSTR* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = nullptr;
    const CControlUI* control = owner_->Control();
    if (control == nullptr) return kNotAvailable;
    *out = ToBstr(control->GetText());
    // Empty text still gives a valid BSTR of length 0, so null can only mean that the allocation
    // failed. The client frees the string.
    return *out != nullptr ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT STDMETHODCALLTYPE get_IsReadOnly(BOOL* out) override {
    if (out == nullptr) return E_INVALIDARG;
    *out = TRUE;
    return owner_->Control() != nullptr ? S_OK : kNotAvailable;
  }
};

}  // namespace

// Each pattern belongs to one role, and any other pairing gives an empty pointer: a progress bar
// asked for Invoke gets none, and a label has no pattern at all. GetPatternProvider passes the
// empty pointer on as null with S_OK.
ComPtr<IUnknown> MakePattern(ControlProvider& owner, PATTERNID pattern) {
  ComPtr<IUnknown> made;
  const Role role = owner.GetRole();
  if (pattern == UIA_InvokePatternId && role == Role::kButton) {
    made = ComPtr<IUnknown>::Adopt(new InvokePattern(&owner));
  } else if (pattern == UIA_RangeValuePatternId && role == Role::kProgressBar) {
    made = ComPtr<IUnknown>::Adopt(new RangeValuePattern(&owner));
  } else if (pattern == UIA_ValuePatternId && role == Role::kEdit) {
    made = ComPtr<IUnknown>::Adopt(new ValuePattern(&owner));
  }
  return made;
}

}  // namespace ui::uia
