// What the simulated machine's request queues saw, for the tests.
#pragma once

namespace sim {

// The most requests one queue held at once since the last reset.
unsigned io_queue_most_in_flight();
void io_queue_reset_most_in_flight();
// On: each wait carries out the request given last, so requests finish in the reverse order.
void io_queue_finish_last_first(bool on);

}  // namespace sim
