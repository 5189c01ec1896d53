// Printing and parsing 100 thousand Ntp::Server values in our text form,
// beside protobuf's TextFormat and RapidJSON doing the same with an
// equivalent record, in the same run.
//
// Names are text.print/IMPL and text.parse/IMPL, IMPL being ours,
// protobuf_textformat or rapidjson. Each timed iteration handles all the
// values; bytes_per_second counts each format's own text, items_per_second
// the values.
//
// The same deliverable for all three, one value at a time, since our API
// prints and parses one value per call:
//   print  one value in, one new string out (Kiv::String8 from
//          Ntp::valueToStrep; a std::string from TextFormat::Printer in
//          single-line mode, like our one-line form; a fresh
//          rapidjson::StringBuffer holding one JSON object per value).
//   parse  one string in, one value out (Ntp::Server from
//          Kiv::strepToValue; the generated protobuf message from
//          TextFormat::Parser; for RapidJSON, a DOM parse into a document
//          whose allocators work in stack buffers, so that the parse itself
//          does not touch the heap, followed by building the Ntp::Server
//          from the document with the same checks our parser makes: the
//          field types and the limits of the value's setters).
// One object per value rather than one array of 100 thousand: a document of
// 100 thousand records is not what a caller of a one-value API has, and
// parsing one big array would let RapidJSON skip the per-call set-up that
// every other row pays. The protobuf message has the same fields, with the
// same names, all of them set (ServerPeer.proto); the JSON object too.
// The printers and parsers of the peers are made once, outside the loop.
#include <benchmark/benchmark.h>
#include <google/protobuf/text_format.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ServerPeer.pb.h"
#include "ServerData.h"
#include "model/values/Server.h"

namespace {

using bench::kValues;
using bench::makeServers;
using bench::toMessage;

void writeJson(rapidjson::Writer<rapidjson::StringBuffer>& w, Ntp::Server const& s) {
  auto string = [&w](Kiv::String8 const& t) { w.String(t.charPtr(), static_cast<rapidjson::SizeType>(t.length())); };
  w.StartObject();
  w.Key("vrfAndHost");
  w.StartObject();
  w.Key("vrf");
  string(s.vrfAndHost().vrf().string());
  w.Key("ipOrHost");
  string(s.vrfAndHost().ipOrHost());
  w.EndObject();
  w.Key("prefer");
  w.Bool(s.prefer());
  w.Key("version");
  w.Uint(s.version().value());
  w.Key("sourceIntf");
  string(s.sourceIntf());
  w.Key("burst");
  w.Bool(s.burst());
  w.Key("iburst");
  w.Bool(s.iburst());
  w.Key("minpoll");
  w.Uint(s.minpoll());
  w.Key("maxpoll");
  w.Uint(s.maxpoll());
  w.Key("keyId");
  w.Uint(s.keyId());
  w.EndObject();
}

using JsonAllocator = rapidjson::MemoryPoolAllocator<>;
using JsonDocument = rapidjson::GenericDocument<rapidjson::UTF8<>, JsonAllocator, JsonAllocator>;
using JsonValue = JsonDocument::ValueType;

JsonValue const& member(JsonValue const& object, char const* name) {
  auto it = object.FindMember(name);
  if (it == object.MemberEnd()) throw std::runtime_error(std::string("missing ") + name);
  return it->value;
}

Kiv::String8 jsonString(JsonValue const& object, char const* name) {
  JsonValue const& v = member(object, name);
  if (!v.IsString()) throw std::runtime_error(std::string("not a string: ") + name);
  return Kiv::String8(v.GetString(), v.GetStringLength());
}

bool jsonBool(JsonValue const& object, char const* name) {
  JsonValue const& v = member(object, name);
  if (!v.IsBool()) throw std::runtime_error(std::string("not a boolean: ") + name);
  return v.GetBool();
}

unsigned jsonUint(JsonValue const& object, char const* name, unsigned max) {
  JsonValue const& v = member(object, name);
  if (!v.IsUint() || v.GetUint() > max) throw std::runtime_error(std::string("bad number: ") + name);
  return v.GetUint();
}

// Parses one JSON object into a Server; bad text raises.
Ntp::Server parseJson(std::string const& text) {
  char valueBuffer[2048];
  char parseBuffer[1024];
  JsonAllocator valueAllocator(valueBuffer, sizeof valueBuffer);
  JsonAllocator parseAllocator(parseBuffer, sizeof parseBuffer);
  JsonDocument d(&valueAllocator, sizeof parseBuffer, &parseAllocator);
  d.Parse(text.data(), text.size());
  if (d.HasParseError() || !d.IsObject()) throw std::runtime_error("bad JSON");
  JsonValue const& key = member(d, "vrfAndHost");
  if (!key.IsObject()) throw std::runtime_error("bad vrfAndHost");
  Ntp::Server s(Ntp::VrfAndHost(Ip::VrfName(jsonString(key, "vrf")), jsonString(key, "ipOrHost")));
  s.preferIs(jsonBool(d, "prefer"));
  s.versionIs(Ntp::Version(jsonUint(d, "version", 255)));
  s.sourceIntfIs(jsonString(d, "sourceIntf"));
  s.burstIs(jsonBool(d, "burst"));
  s.iburstIs(jsonBool(d, "iburst"));
  s.minpollIs(jsonUint(d, "minpoll", 255));
  s.maxpollIs(jsonUint(d, "maxpoll", 255));
  s.keyIdIs(static_cast<std::uint16_t>(jsonUint(d, "keyId", 0xffff)));
  return s;
}

std::string printJson(Ntp::Server const& s) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
  writeJson(w, s);
  return std::string(buffer.GetString(), buffer.GetSize());
}

// The values and their printed texts in each format, made once.
struct Data {
  std::vector<Ntp::Server> servers = makeServers();
  std::vector<bench_peer::Server> messages;
  std::vector<Kiv::String8> oursTexts;
  std::vector<std::string> protoTexts;
  std::vector<std::string> jsonTexts;
  std::int64_t oursBytes = 0;
  std::int64_t protoBytes = 0;
  std::int64_t jsonBytes = 0;
  std::uint64_t keyIdSum = 0;

  Data() {
    google::protobuf::TextFormat::Printer printer;
    printer.SetSingleLineMode(true);
    for (Ntp::Server const& s : servers) {
      messages.push_back(toMessage(s));
      oursTexts.push_back(Ntp::valueToStrep(s));
      oursBytes += static_cast<std::int64_t>(oursTexts.back().length());
      std::string p;
      printer.PrintToString(messages.back(), &p);
      protoBytes += static_cast<std::int64_t>(p.size());
      protoTexts.push_back(std::move(p));
      jsonTexts.push_back(printJson(s));
      jsonBytes += static_cast<std::int64_t>(jsonTexts.back().size());
      keyIdSum += s.keyId();
    }
  }
};

Data const& data() {
  static Data const d;
  return d;
}

void report(benchmark::State& state, std::int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kValues));
  state.counters["bytes_per_value"] = static_cast<double>(bytes) / kValues;
}

void oursPrint(benchmark::State& state) {
  Data const& d = data();
  for (auto _ : state) {
    for (Ntp::Server const& s : d.servers) {
      Kiv::String8 text = Ntp::valueToStrep(s);
      benchmark::DoNotOptimize(text.charPtr());
    }
  }
  report(state, d.oursBytes);
}

void oursParse(benchmark::State& state) {
  Data const& d = data();
  for (std::size_t i = 0; i < kValues; ++i)
    if (!(Kiv::strepToValue<Ntp::Server>(d.oursTexts[i]) == d.servers[i])) {
      state.SkipWithError("our text does not parse back to the value");
      return;
    }
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (Kiv::String8 const& text : d.oursTexts) sum += Kiv::strepToValue<Ntp::Server>(text).keyId();
    benchmark::DoNotOptimize(sum);
    if (sum != d.keyIdSum) state.SkipWithError("parsed the wrong values");
  }
  report(state, d.oursBytes);
}

void protoPrint(benchmark::State& state) {
  Data const& d = data();
  google::protobuf::TextFormat::Printer printer;
  printer.SetSingleLineMode(true);
  for (auto _ : state) {
    for (bench_peer::Server const& m : d.messages) {
      std::string text;
      printer.PrintToString(m, &text);
      benchmark::DoNotOptimize(text.data());
    }
  }
  report(state, d.protoBytes);
}

void protoParse(benchmark::State& state) {
  Data const& d = data();
  google::protobuf::TextFormat::Parser parser;
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::string const& text : d.protoTexts) {
      bench_peer::Server m;
      if (!parser.ParseFromString(text, &m)) state.SkipWithError("TextFormat did not parse its own text");
      sum += m.keyid();
    }
    benchmark::DoNotOptimize(sum);
    if (sum != d.keyIdSum) state.SkipWithError("parsed the wrong values");
  }
  report(state, d.protoBytes);
}

void jsonPrint(benchmark::State& state) {
  Data const& d = data();
  for (auto _ : state) {
    for (Ntp::Server const& s : d.servers) {
      rapidjson::StringBuffer buffer;
      rapidjson::Writer<rapidjson::StringBuffer> w(buffer);
      writeJson(w, s);
      benchmark::DoNotOptimize(buffer.GetString());
    }
  }
  report(state, d.jsonBytes);
}

void jsonParse(benchmark::State& state) {
  Data const& d = data();
  for (std::size_t i = 0; i < kValues; ++i)
    if (!(parseJson(d.jsonTexts[i]) == d.servers[i])) {
      state.SkipWithError("JSON does not parse back to the value");
      return;
    }
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (std::string const& text : d.jsonTexts) sum += parseJson(text).keyId();
    benchmark::DoNotOptimize(sum);
    if (sum != d.keyIdSum) state.SkipWithError("parsed the wrong values");
  }
  report(state, d.jsonBytes);
}

[[maybe_unused]] bool const registered = [] {
  benchmark::RegisterBenchmark("text.print/ours", oursPrint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text.print/protobuf_textformat", protoPrint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text.print/rapidjson", jsonPrint)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text.parse/ours", oursParse)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text.parse/protobuf_textformat", protoParse)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("text.parse/rapidjson", jsonParse)->Unit(benchmark::kMillisecond);
  return true;
}();

}  // namespace
