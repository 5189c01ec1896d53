// The stream constructors of the model's values, fed arbitrary payloads.
//
// The first byte selects the value type (modulo the number of types); the
// rest is the payload of one message. Every input either is refused with a
// Kiv::Exception, or gives a value whose wire form is exactly the bytes it
// consumed: the encoding is canonical, so reading and writing again must
// reproduce them. Anything else aborts; crashes, leaks and hangs are caught
// by libFuzzer and the sanitizers.
#include <cstdio>
#include <cstdlib>

#include "fuzz/WireStreams.h"
#include "model/replication/ValueWire.h"

namespace {

template <class T>
void check(std::string_view payload) {
  auto in = Kiv::makePtr<Kiv::NboAttrLog::In>();
  in->bytesIs(NtpFuzz::framed(payload));
  if (!in->nextMessage()) std::abort();
  std::string consumed;
  try {
    T value(in.get(), Kiv::StreamBogon());
    consumed = std::string(payload.substr(0, payload.size() - in->remaining()));
    auto out = Kiv::makePtr<Kiv::NboAttrLog::Out>();
    out->nextHeaderIs({});
    std::size_t before = out->size();
    out << value;
    std::string_view written = out->pending().substr(before);
    if (written != consumed) {
      std::fprintf(stderr, "re-encoding gives %zu bytes instead of the %zu read\n", written.size(), consumed.size());
      std::abort();
    }
  } catch (Kiv::Exception const&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view payload(reinterpret_cast<char const*>(data) + 1, size - 1);
  switch (static_cast<NtpFuzz::WireKind>(data[0] % static_cast<unsigned>(NtpFuzz::WireKind::count))) {
    case NtpFuzz::WireKind::version: check<Ntp::Version>(payload); break;
    case NtpFuzz::WireKind::vrfAndHost: check<Ntp::VrfAndHost>(payload); break;
    case NtpFuzz::WireKind::vrfAndIntf: check<Ntp::VrfAndIntf>(payload); break;
    case NtpFuzz::WireKind::server: check<Ntp::Server>(payload); break;
    case NtpFuzz::WireKind::symmetricKey: check<Ntp::SymmetricKey>(payload); break;
    case NtpFuzz::WireKind::count: break;
  }
  return 0;
}
