// A device process that already has its own loop (libuv here) publishes a
// Config and mirrors it, over a socketpair, with the library driven from
// that loop (examples/UvDriver.h): the program runs only uv_run. When the
// mirror is in step it prints what it holds; then the program's own timer
// changes the source, the mirror prints the change as it arrives, and the
// program stops its loop. The exit status is 0 when the mirror ends equal
// to the source and sent nothing back.
#include <uv.h>

#include <iostream>
#include <string>

#include "UvDriver.h"
#include "model/Replication.h"

namespace {

std::string serversOf(Ntp::Config const& c) {
  std::string all;
  for (auto it = c.serverIteratorConst(); !it.done(); ++it) all += " " + std::string(it.key().ipOrHost().view());
  return all;
}

// Prints each server the mirror is told of and stops the loop once the
// mirror holds the source's servers.
class Watcher : public Ntp::Config::NotifieeConst {
 public:
  Watcher(uv_loop_t* uv, Ntp::Config const& source) : uv_(uv), source_(source) {}
  void onServer(Ntp::VrfAndHost const& key) override {
    std::cout << "mirror: server " << key.ipOrHost().view() << " arrived\n";
    if (serversOf(*notifier()) == serversOf(source_)) uv_stop(uv_);
  }

 private:
  uv_loop_t* uv_;
  Ntp::Config const& source_;
};

}  // namespace

int main() {
  try {
    uv_loop_t uv;
    uv_loop_init(&uv);
    Kiv::EventLoop kiv;  // what the library waits for; libuv does the waiting
    bool equal = false;
    {
      example::UvDriver driver(&uv, kiv);
      auto config = Ntp::configFactory("ntp");
      config->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.10")));
      config->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.11")));
      std::array<int, 2> fds = Kiv::unixSocketPair();
      auto source = Kiv::AttrLogConnection::create(kiv, fds[0], Kiv::ConnectionSide::accepting);
      source->publish(config);

      auto watcher = Kiv::makePtr<Watcher>(&uv, *config);
      // The program's own timer changes the source, from outside the
      // library's callbacks, once the mirror is in step.
      uv_timer_t change;
      uv_timer_init(&uv, &change);
      change.data = config.get();
      Kiv::AttrLogConnection::Options options;
      options.inStepHandler = [&](Kiv::AttrLogConnection& mirror) {
        auto mirrored = mirror.dir()->entity<Ntp::Config>("ntp");
        std::cout << "mirror: in step, servers" << serversOf(*mirrored) << "\n";
        watcher->notifierIs(mirrored);
        watcher->isRegisteredNotifieeIs(true);
        uv_timer_start(&change, [](uv_timer_t* t) {
          static_cast<Ntp::Config*>(t->data)->serverIs(Ntp::Server(Ntp::VrfAndHost(Ip::VrfName("default"), "192.0.2.12")));
        }, 10, 0);
      };
      auto mirror = Kiv::AttrLogConnection::create(kiv, fds[1], Kiv::ConnectionSide::connecting, options);

      uv_run(&uv, UV_RUN_DEFAULT);
      auto mirrored = mirror->dir()->entity<Ntp::Config>("ntp");
      equal = mirrored && serversOf(*mirrored) == serversOf(*config) && mirror->figures().bytesSent == 0;
      std::cout << (equal ? "mirror: equal to the source\n" : "mirror: differs from the source\n");
      watcher->isRegisteredNotifieeIs(false);
      mirror->close();
      source->close();
      uv_close(reinterpret_cast<uv_handle_t*>(&change), nullptr);
    }
    uv_run(&uv, UV_RUN_NOWAIT);  // the driver's and the timer's close callbacks
    uv_loop_close(&uv);
    return equal ? 0 : 1;
  } catch (std::exception const& e) {
    std::cerr << "uv_mirror: " << e.what() << "\n";
    return 1;
  }
}
