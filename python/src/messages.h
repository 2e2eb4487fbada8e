// The library's message lines, sent to logging.getLogger("orza_hash") instead of standard
// output. The library hands each line to a callback on whatever thread produced it, perhaps a
// thread that does not hold the GIL while another waits for the library with the GIL: so lines
// are only queued there, and passed to the logger by the next call of the module that holds
// the GIL (ForwardMessages).
#pragma once

namespace orza_python {

// Sets the library's message callback to the queue.
void RouteMessages();

// Logs the queued lines at DEBUG level; needs the GIL.
void ForwardMessages() noexcept;

}  // namespace orza_python
