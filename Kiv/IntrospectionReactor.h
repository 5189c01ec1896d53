// Kiv::IntrospectionReactor: the process-wide receiver of type
// registrations.
//
// A library registers its types by feeding the reactor, in order: a
// namespace (handleNameSpace), then for each type handleType, the type's own
// settings on the descriptor, its attributes (each reported by handleAttr and
// closed by handleAttrContextExit, or defined in one call by
// defNoninstantiatingAttr), and handleScopeExit; a final handleScopeExit
// closes the namespace. What the reactor does with it:
//   - handleType gives a type without a scope the enclosing namespaces as its
//     scope ("Ntp"), so its full name is complete;
//   - handleAttr files an attribute in its owner's table (the owner's type
//     attribute) unless the table has the name already;
//   - defNoninstantiatingAttr makes the attribute in the owner's table, sets
//     its index type and introspection flags, enqueues it on the owner and
//     reports it with handleAttr and handleAttrContextExit.
// The handlers are virtual, so that a program (a test) can install its own
// reactor with globalIs, for example one that records what it is fed and
// then does what the framework's does.
//
// Readiness: the reactor is ready when it has a state object and that state
// is enabled. The global reactor starts ready. A program keeps registrations
// from happening by disabling the state (or removing it) before it loads a
// model library; the library then makes its descriptors without attributes
// and does not try again.
//
// The global reactor is used on the thread that loads libraries; global() and
// globalIs() themselves are safe on any thread.
#pragma once

#include <vector>

#include "Kiv/KivAttr.h"
#include "Kiv/KivType.h"
#include "Kiv/Ptr.h"
#include "Kiv/PtrInterface.h"
#include "Kiv/String8.h"

namespace Kiv {

class KIV_EXPORT IntrospectionReactor : public VFPtrInterface {
 public:
  class KIV_EXPORT State : public VFPtrInterface {
   public:
    ~State() override;
    bool enabled() const noexcept { return enabled_; }
    void enabledIs(bool b) noexcept { enabled_ = b; }

   private:
    bool enabled_ = true;
  };

  // Made with an enabled state.
  IntrospectionReactor();
  ~IntrospectionReactor() override;

  static Ptr<IntrospectionReactor> global();
  // Replaces the process-wide reactor (null restores a new default one).
  static void globalIs(Ptr<IntrospectionReactor> const& reactor);

  Ptr<State> const& state() const noexcept { return state_; }
  void stateIs(Ptr<State> const& s) { state_ = s; }
  bool ready() const noexcept { return state_ && state_->enabled(); }

  virtual void handleNameSpace(String8 const& name);
  virtual void handleType(KivType* type, KivType const* base);
  virtual void handleScopeExit();
  virtual void handleAttr(Ptr<KivAttr> const& attr);
  virtual void handleAttrContextExit();

  Ptr<KivAttr> defNoninstantiatingAttr(KivType* owner, Name const& name, KivType const* type,
                                       KivType const* indexType, KivAttr::AttrFlags flags,
                                       KivAttrIntrospectionFlags introspection, AttributeId id);

  // The namespaces and types entered and not yet left, outermost first.
  std::size_t scopeDepth() const noexcept { return scopes_.size(); }

 private:
  struct Scope {
    String8 name;
    bool isNameSpace;
  };
  Ptr<State> state_;
  std::vector<Scope> scopes_;
  Ptr<KivAttr> attrContext_;
};

}  // namespace Kiv
