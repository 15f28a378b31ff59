#pragma once

// Everything the library offers, in one include.

#include "vantle_exchange/diagnostic.hpp"
#include "vantle_exchange/error.hpp"
#include "vantle_exchange/host.hpp"
#include "vantle_exchange/instruction.hpp"
#include "vantle_exchange/log.hpp"
#include "vantle_exchange/phase.hpp"
#include "vantle_exchange/phase_builder.hpp"
#include "vantle_exchange/plan.hpp"
#include "vantle_exchange/program_encoder.hpp"
#include "vantle_exchange/row_timing.hpp"
#include "vantle_exchange/tile_schedule.hpp"
#include "vantle_exchange/topology.hpp"

/// \namespace vantle_exchange
/// The library: instruction words, the board and its routes, plans, row timing, tile schedules,
/// the program encoder, the phase builder and whole phases, host transfers and errors. Every
/// fallible operation returns a `Result` or `Status`; nothing throws.

/// \namespace vantle_exchange::diagnostic
/// Reading programs back: the decoder, which turns words into operations with their cycles and
/// addresses, and the validator, which checks a tile program against its schedule.

/// \namespace vantle_exchange::log
/// The logging hook: the library's debug events, handed to at most one process-wide subscriber.

/// \namespace vantle_exchange::message
/// The fixed texts of `ExchangeError::Schedule` errors, each spelled once.
