// The demultiplexer's orphan announcements make the entity they name through
// its type, from the announcement itself.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Kiv/Entity.h"
#include "Kiv/KivType.h"
#include "Kiv/NboAttrLogDemuxer.h"
#include "StreamKit.h"

namespace {

using Kiv::Ptr;
using Kiv::NboAttrLog::Demuxer;

// An entity type that makes its entities from a stream only (by name it
// raises, as every type that does not offer it).
struct StreamedType : Kiv::KivType {
  StreamedType() : KivType("Streamed", "Test", Kiv::Entity::_fwkType()) {
    isEntityIs(true);
    typeNodeIs(this, fullName());
  }
  using KivType::newEntity;
  Ptr<Kiv::Entity> newEntity(Ptr<Kiv::NboAttrLog::In> const& in, Kiv_BitSet, unsigned int,
                             Kiv::PtrInterface*) const override;
  mutable int made = 0;
};

class Streamed : public Kiv::Entity {
 public:
  using Entity::Entity;
  static StreamedType const* _fwkType() { return Kiv::staticType<StreamedType>(); }
  Kiv::KivType const* fwkType() const override { return _fwkType(); }
};

Ptr<Kiv::Entity> StreamedType::newEntity(Ptr<Kiv::NboAttrLog::In> const& in, Kiv_BitSet, unsigned int,
                                         Kiv::PtrInterface*) const {
  ++made;
  return Kiv::makePtr<Streamed>(Kiv::validPtr(in)->nextString());
}

// Writes the announcement of entity id (first, 0) of the type and name.
void announce(Ptr<Kiv::NboAttrLog::Out> const& out, char const* type, char const* name, std::uint32_t first) {
  out->nextHeaderIs(streamkit::header(Kiv::StreamAdapter::kOrphanAttrId, 1, 0));
  out << Kiv::Connection::Out::kivTransactBegin;
  out->currentPayloadSectionIs(1);
  out << Kiv::TypeId(type);
  out->currentPayloadSectionIs(3);
  out << Kiv::Name(name);
  out->currentPayloadSectionIs(4);
  out << Kiv::EntityId{first, 0};
  out << Kiv::Connection::Out::kivTransactEnd;
}

TEST(NboAttrLogDemuxer, AnOrphanAnnouncementMakesItsEntityFromTheStream) {
  StreamedType const* type = Streamed::_fwkType();
  auto peer = streamkit::output();
  auto in = streamkit::input();
  auto reply = streamkit::output();
  reply->pairedInIs(in);
  Ptr<Demuxer> demux = Demuxer::DemuxerIs(in, 1);
  std::vector<Ptr<Kiv::Entity>> made;
  demux->entityMadeHookIs([&](Ptr<Kiv::Entity> const& e) { made.push_back(e); });
  std::vector<std::string> bad;
  demux->badMessageHookIs([&](auto const&, Kiv::String8 const& text) { bad.push_back(text.str()); });

  announce(peer, "Test::Streamed", "from-the-peer", 9);
  // The input is back where it stood after the type read the name: the
  // next message is read in step.
  announce(peer, "Test::Nope", "x", 11);
  in->bytesIs(streamkit::drain(*peer));
  EXPECT_EQ(demux->processInput(), 2u);

  EXPECT_EQ(type->made, 1);
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0]->fwkType(), type);
  EXPECT_EQ(made[0]->name().str(), "from-the-peer");
  // This test's entity has no state agent, the last check of an
  // announcement; the second names no type.
  EXPECT_EQ(bad, (std::vector<std::string>{"type 'Test::Streamed' has no state agent",
                                           "orphan announcement names the unknown type 'Test::Nope'"}));
}

}  // namespace
