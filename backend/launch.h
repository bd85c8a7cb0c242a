// One launch of the backend: the port it listens on and the command that starts it.
#pragma once

#include "platform/process.h"
#include "platform/result.h"

#include <cstdint>
#include <string>

namespace mx::backend {

inline constexpr int kListenBacklog = 128;

// A port on 127.0.0.1 that was free a moment ago; it is not reserved.
Result<std::uint16_t> pick_free_port();

// `program` -m uvicorn server.app:app --host 127.0.0.1 --port PORT, run in `app_dir`
// with QUARN_STATIC, PYTHONUNBUFFERED and QUARN_CATALOG_CACHE added.
platform::LaunchPlan launch_plan(const std::string& program, const std::string& app_dir,
                                 const std::string& web_ui_dir, std::uint16_t port);

} // namespace mx::backend
