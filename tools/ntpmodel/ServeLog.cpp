#include "ServeLog.h"

#include "Json.h"
#include "Output.h"
#include "Pipe.h"

namespace ntpmodel {

// Standard error failing otherwise than by a closed pipe leaves nowhere to
// say so: the line is lost, and serve goes on.
void ServeLog::write(std::string const& line) {
  try {
    writeAll(2, line);
  } catch (std::exception const&) {
  }
}

void ServeLog::event(std::string_view text) {
  if (quiet_) return;
  if (jsonErrors())
    write(jsonText(Json::object().add("event", Json::string(std::string(text)))) + "\n");
  else
    write(errorLine(command_, text));
}

void ServeLog::warning(std::string_view text) {
  if (!quiet_) write(errorLine(command_, text));
}

void ServeLog::writeCount(std::string const& text, Recurring& r, Clock::time_point now) {
  write(errorLine(command_, text + " (" + std::to_string(r.heldBack) + (r.heldBack == 1 ? " more time)" : " more times)")));
  r.heldBack = 0;
  r.printed = now;
}

void ServeLog::recurring(std::string_view text, Whose whose, Clock::time_point now) {
  if (quiet_ && whose == Whose::peer) return;
  auto it = recurring_.find(std::string(text));
  if (it != recurring_.end() && now - it->second.printed < kRepeatInterval) {
    ++it->second.heldBack;
    return;
  }
  if (it != recurring_.end() && it->second.heldBack > 0) {
    // Its second passed before a round of the loop printed the count.
    ++it->second.heldBack;
    writeCount(it->first, it->second, now);
    return;
  }
  write(errorLine(command_, text));
  if (it != recurring_.end())
    it->second.printed = now;
  else if (recurring_.size() < kMaxRecurring)
    recurring_.emplace(std::string(text), Recurring{now, 0});
}

void ServeLog::tick(Clock::time_point now) {
  for (auto it = recurring_.begin(); it != recurring_.end();) {
    Recurring& r = it->second;
    if (now - r.printed < kRepeatInterval) {
      ++it;
    } else if (r.heldBack > 0) {
      writeCount(it->first, r, now);
      ++it;
    } else {
      // Quiet for a second: the next one is news again.
      it = recurring_.erase(it);
    }
  }
}

void ServeLog::flush() {
  for (auto& [text, r] : recurring_)
    if (r.heldBack > 0) writeCount(text, r, Clock::now());
}

}  // namespace ntpmodel
