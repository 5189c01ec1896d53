// The text forms in which watch and demo print a mirrored entity's changes
// and state: lines of the edit-script language (EditScript.h), each ending
// in a comment that names the entity, so that what watch prints replays as
// an edit script (edit, serve's standard input, apply):
//
//   set NAME VALUE # ENTITY          a plain attribute's new value
//   set NAME[INDEX] VALUE # ENTITY   an index of an indexed set set
//   add NAME MEMBER # ENTITY         a collection member added or changed
//   del NAME KEY # ENTITY            a member or an index removed
//   clear NAME # ENTITY              a collection changed as a whole, then
//                                    its members as add (or set) lines
//   # ENTITY changed NAME            an attribute that no script edits
//
// The state is edit's state (the script that rebuilds the entity from a new
// one), with the same comment on each line. Values are in canonical text
// form, secrets masked unless asked for (a masked secret does not read back:
// a log meant for replay is printed with --show-secrets). The comment lets
// a reader pick one entity's lines (grep ' # ntp$'); watch --name prints only
// that entity's.
//
// Ownership: plain functions over interfaces the caller holds.
#pragma once

#include <string>
#include <vector>

#include "Kiv/GenericIf.h"

namespace ntpmodel {

// The lines of a change of attribute id (of the member at key, when key is
// not null) of the entity behind entityIf, as it stands now.
std::vector<std::string> changeLines(Kiv::GenericIf const& entityIf, Kiv::AttributeId id, Kiv::GenericIf const* key,
                                     bool showSecrets);

// The state of the entity behind entityIf, one line each, every line ending
// in a newline.
std::string stateText(Kiv::GenericIf const& entityIf, bool showSecrets);

}  // namespace ntpmodel
