// For platform/ only: the Asio side of an EventQueue.
#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <optional>
#include <thread>

#include "platform/system/EventLoop.hpp"

namespace tunelark::platform {

struct EventQueue::Impl {
  std::string name;
  asio::io_context context{1};
  asio::executor_work_guard<asio::io_context::executor_type> work{context.get_executor()};
  std::thread thread;
  std::atomic<std::thread::id> servingThread{};
};

}  // namespace tunelark::platform
