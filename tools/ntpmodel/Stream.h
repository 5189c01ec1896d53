// What serve, watch and demo share: the served entities made through the
// registry, their state and their changes as text, edits applied through the
// entity's generic interface, and the signals that end a command.
//
// The tool names no model type in code: a Config and a Status are made by
// their descriptors (Kiv::KivType::typeNode("Ntp::Config")->newEntity),
// reached through the generic interfaces the descriptors hand out, and read
// attribute by attribute from the descriptor's attribute queue. Texts go
// through shownValue (Secrets.h), so secrets are masked unless asked for.
//
// The text forms of a change and of a state are edit-script lines
// (ChangeLines.h); the JSON forms are below.
//
// Ownership: Served holds counts on its entities and their interfaces; the
// observers hold counts on the interface they observe.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "EditScript.h"
#include "Json.h"
#include "Kiv/Entity.h"
#include "Kiv/GenericIfEntity.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "Kiv/Ptr.h"

namespace ntpmodel {

// The names the served entities carry; the mirror's directory files them by
// name, so they differ.
inline constexpr char const* kConfigType = "Ntp::Config";
inline constexpr char const* kStatusType = "Ntp::Status";
inline constexpr char const* kConfigName = "ntp";
inline constexpr char const* kStatusName = "ntp-status";

struct Served {
  Kiv::Ptr<Kiv::Entity> config;
  Kiv::Ptr<Kiv::Entity> status;
  Kiv::Ptr<Kiv::GenericIf> configIf;
  Kiv::Ptr<Kiv::GenericIf> statusIf;
};

// A new Config and Status, through the registry. Raises std::runtime_error
// when a type is not registered or makes no entity.
Served newServed();

// The writable generic interface over e, through its type's descriptor.
Kiv::Ptr<Kiv::GenericIf> entityInterface(Kiv::Entity& e, bool readOnly);

// Applies edits through an entity's generic interface: set and add are a
// write (op 128, the key of an indexed set in arg), del a delete (op 129)
// after a check that the member is there (op 3; an absent member is
// refused), clear a delete of every key that the attribute iterator finds.
// The interface's own exceptions are the refusals. Used by edit and serve.
class GenericEditTarget : public EditTarget {
 public:
  explicit GenericEditTarget(Kiv::Ptr<Kiv::GenericIf> entity) : entity_(std::move(entity)) {}
  void set(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key, Kiv::Ptr<Kiv::GenericIf> const& value) override;
  void add(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& member) override;
  void del(Kiv::AttributeId attr, Kiv::Ptr<Kiv::GenericIf> const& key) override;
  void clear(Kiv::AttributeId attr) override;

 private:
  Kiv::Ptr<Kiv::GenericIf> entity_;
};

// Parses, resolves and applies script (named source in errors) to the
// entity behind entityIf. Returns the errors (placedErrors' form; their
// text is errorReport's), none when everything was applied.
std::vector<PlacedError> applyScript(std::string_view script, std::string_view source, Kiv::GenericIf& entityIf,
                                     bool showSecrets);

// The name of the entity behind entityIf ("?" when it is not an entity's).
std::string entityName(Kiv::GenericIf const& entityIf);
// Reading through an interface changes nothing; its operation is not const
// only because writes share it.
Kiv::GenericIf& readable(Kiv::GenericIf const& g);

// The JSON forms (--format=json): a change as one object
//   {"entity": NAME, "change": "set"|"del"|"changed", "attribute": NAME,
//    "key": KEY, "value": VALUE}
// (key for a member, value for set; JsonValue.h's value form), and the
// state as JsonValue.h's state form.
Json changeJson(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key, bool showSecrets);
Json stateJson(Kiv::GenericIf const& entityIf, bool showSecrets);

// A generic observer that hands each change to a sink: each of its lines
// (ChangeLines.h), or its JSON text on one line.
class ChangePrinter : public Kiv::GenericIfEntity::NotifieeConst {
 public:
  using Sink = std::function<void(std::string const&)>;
  ChangePrinter(bool showSecrets, Sink sink, bool json = false)
      : showSecrets_(showSecrets), json_(json), sink_(std::move(sink)) {}
  void onAttribute(Kiv::AttributeId id) override;
  void onAttribute(Kiv::AttributeId id, Kiv::Ptr<Kiv::GenericIf> const& key) override;

 private:
  void print(Kiv::AttributeId id, Kiv::GenericIf const* key);
  bool showSecrets_;
  bool json_;
  Sink sink_;
};

// What a connection reports of a value it did not send to its peer
// (Kiv::NboAttrLog::Demuxer::Unsent), as serve and watch print it:
//   not sent to the peer: ENTITY ATTRIBUTE: REASON
std::string unsentText(Kiv::NboAttrLog::Demuxer::Unsent const& u);

// SIGINT, SIGTERM and SIGHUP set a flag instead of ending the process, so
// that a command can finish (print its final state, remove its socket)
// first. SIGPIPE is ignored (Pipe.h).
void catchStopSignals();
bool stopRequested() noexcept;

}  // namespace ntpmodel
