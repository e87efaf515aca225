// The run time of the asynchronous commands and of the work they start beside themselves
// (the chat's streamed answers, the close handshake's grace watch): every task runs on a
// thread of its own, since tasks may block for minutes on model services and must never
// wait for a free worker, and every thread is kept and joined (see core::TaskGroup). The
// program stops it at exit with a bound; an App of a test joins it as it goes.
#pragma once

#include "core/task_group.h"

namespace tamsel::app {

using Runtime = core::TaskGroup;

}  // namespace tamsel::app
