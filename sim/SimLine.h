#pragma once
#include <memory>
#include <vector>

#include "sim/SimCounter.h"

// The counters that share one line (one pty, TCP listener or virtual line).
using SimCounterList = std::vector<std::shared_ptr<CSimCounter>>;

// What the master hears when every counter on the line has handled one
// request: silence when none answered, the one reply when one did. When
// several answered (two counters at one address), their drivers fight on the
// wire: the characters are OR-ed together from their first one on, the longer
// reply's tail follows, and the result is never a frame with a good check in
// any protocol (a bit of the middle character is flipped where the overlay
// alone would still pass). The collision comes at the earliest reply's time,
// is marked bBadCheck (a gateway sends nothing for it) and hangs up when any
// reply did (Close fault).
tagSIM_REPLY SimLineReply(std::vector<tagSIM_REPLY> replies);

// Hands one request to every counter on the line, each hearing it with the
// line settings pLine points to, or with its own when pLine is null (a server
// in front of the line sets it up for them), and gives what the master hears
// (SimLineReply).
tagSIM_REPLY SimLineRequest(const SimCounterList& counters, const uint8_t* pText, size_t nCount,
                            const tagLINE_SETTINGS* pLine, bool bFullLine,
                            SimClock::time_point tpFirst, SimClock::time_point tpLast);
