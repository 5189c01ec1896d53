/*
 * Keeps a connection to one Unix socket path: attempt() connects, and a failed attempt or a closed
 * connection goes through retryLater(), whose timer calls attempt() again. One Dir, dir_, is
 * handed to every connection in turn, so it outlives each of them. Figures of closed connections
 * gather in closed_, and figures() adds those of the open one.
 */
#include "Kiv/AttrLogClient.h"

#include <algorithm>

#include "Kiv/Exception.h"

namespace Kiv {

AttrLogClient::AttrLogClient(EventLoop& loop, String8 const& path, Options const& options, ConnectHandler onConnect,
                             ReportHandler report)
    : loop_(&loop),
      path_(path),
      options_(options),
      dir_(options.connection.dir ? options.connection.dir : makePtr<Dir>()),
      delay_(options.retryDelay),
      onConnect_(std::move(onConnect)),
      report_(std::move(report)) {
  if (options.retryDelay < std::chrono::milliseconds(1))
    throwRangeException("AttrLogClient::retryDelay < 1 ms not allowed");
  options_.connection.dir = dir_;
  options_.longestRetryDelay = std::max(options.longestRetryDelay, options.retryDelay);
  attempt(true);
}

AttrLogClient::~AttrLogClient() {
  loop_->timerDel(timer_);
  // The connection's close() drops its close handler first, so the lambda set in attempt() never
  // runs on a half-destroyed client.
  if (connection_) connection_->close();
}

void AttrLogClient::reportIs(String8 const& text) {
  lastReport_ = text;
  if (report_) report_(text);
}

AttrLogConnection::Figures AttrLogClient::figures() const {
  AttrLogConnection::Figures f = closed_;
  String8 lastError = lastReport_;
  if (connection_) {
    AttrLogConnection::Figures open = connection_->figures();
    f += open;
    if (!open.lastError.empty()) lastError = open.lastError;
  }
  f.reconnects = connects_ > 1 ? connects_ - 1 : 0;
  f.lastError = lastError;
  return f;
}

void AttrLogClient::retryLater() {
  timer_ = loop_->timerIs(delay_, [this] {
    timer_ = 0;
    attempt(false);
  });
  // Doubles the wait for the next failure: a 100 ms retryDelay capped at 500 ms waits 100, 200,
  // 400, then 500 ms each time.
  delay_ = std::min(delay_ * 2, options_.longestRetryDelay);
}

void AttrLogClient::attempt(bool first) {
  Ptr<AttrLogConnection> link;
  try {
    link = AttrLogConnection::AttrLogConnectionIs(*loop_, unixSocketConnect(*loop_, path_, *options_.credentials),
                                                  options_.connection);
  } catch (RangeException const& e) {
    // The constructor's own attempt passes this error to the caller; a timer's attempt only
    // reports it.
    if (first) throw;
    reportIs(e.text());
    retryLater();
    return;
  } catch (Exception const& e) {
    reportIs(e.text());
    retryLater();
    return;
  }
  connection_ = link;
  ++connects_;
  AttrLogConnection* raw = link.get();
  link->closeHandlerIs([this, raw](String8 const& reason) {
    // A connection that delivered bytes was a working one: the next
    // attempt starts from the shortest delay.
    if (raw->bytesReceived() != 0) delay_ = options_.retryDelay;
    closed_ += raw->figures();
    connection_ = nullptr;
    reportIs(String8("connection to ") + path_.view() + " closed: " + reason.view());
    retryLater();
  });
  if (onConnect_) onConnect_(link);
}

}  // namespace Kiv
