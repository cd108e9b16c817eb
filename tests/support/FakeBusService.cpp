/*
 * Puts a scripted service on a test's bus, served by one thread. start connects, requests the name
 * and installs the message filter before that thread begins; from then on the thread dispatches
 * calls to the script and runs the actions that run queues. lock_ guards the queue and the list of
 * calls, which other threads also reach.
 */
#include "support/FakeBusService.hpp"

#include <future>

namespace tunelark::test {

std::unique_ptr<FakeBusService> FakeBusService::start(const std::string& address,
                                                      const std::string& name, Answer answer,
                                                      std::string& why) {
  // The connection is opened on the caller's thread and then served on another, so libdbus needs
  // its locking set up first.
  dbus_threads_init_default();
  std::unique_ptr<FakeBusService> service(new FakeBusService());
  service->answer_ = std::move(answer);
  DBusError error;
  dbus_error_init(&error);
  // A private connection belongs to this object alone, which is why the destructor may close it.
  service->connection_ = dbus_connection_open_private(address.c_str(), &error);
  if (service->connection_ != nullptr) {
    dbus_connection_set_exit_on_disconnect(service->connection_, FALSE);
    if (dbus_bus_register(service->connection_, &error)) {
      dbus_bus_request_name(service->connection_, name.c_str(), DBUS_NAME_FLAG_DO_NOT_QUEUE,
                            &error);
    }
  }
  if (dbus_error_is_set(&error) || service->connection_ == nullptr) {
    why = std::string("the fake service cannot own ") + name + ": " +
          (error.message ? error.message : "no connection");
    dbus_error_free(&error);
    return nullptr;
  }
  auto onMessage = [](DBusConnection* c, DBusMessage* m, void* data) {
    auto* self = static_cast<FakeBusService*>(data);
    // The filter sees signals and replies too; they are neither recorded nor answered.
    if (dbus_message_get_type(m) != DBUS_MESSAGE_TYPE_METHOD_CALL) {
      return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    }
    {
      // The lock ends before the answer is made, so an answer may itself use calls().
      std::lock_guard<std::mutex> hold(self->lock_);
      self->calls_.emplace_back(dbus_message_get_member(m));
    }
    DBusMessage* reply = self->answer_(m);
    if (reply == nullptr) return DBUS_HANDLER_RESULT_NOT_YET_HANDLED;
    dbus_connection_send(c, reply, nullptr);
    // Sending takes its own reference, so the one the answer handed over is dropped here.
    dbus_message_unref(reply);
    return DBUS_HANDLER_RESULT_HANDLED;
  };
  dbus_connection_add_filter(service->connection_, onMessage, service.get(), nullptr);
  FakeBusService* self = service.get();
  service->thread_ = std::thread([self] {
    while (!self->stop_) {
      // With no traffic, a queued action or a stop waits at most about 20 ms here.
      dbus_connection_read_write_dispatch(self->connection_, 20);
      std::vector<std::function<void(DBusConnection*)>> actions;
      {
        std::lock_guard<std::mutex> hold(self->lock_);
        actions.swap(self->queued_);
      }
      for (auto& action : actions) action(self->connection_);
    }
  });
  return service;
}

FakeBusService::~FakeBusService() {
  stop_ = true;
  // The thread must be done with the connection before it is closed.
  if (thread_.joinable()) thread_.join();
  if (connection_ != nullptr) {
    dbus_connection_close(connection_);
    dbus_connection_unref(connection_);
  }
}

void FakeBusService::run(const std::function<void(DBusConnection*)>& action) {
  // Shared because std::function needs a copyable target and a promise can only be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  {
    std::lock_guard<std::mutex> hold(lock_);
    queued_.push_back([action, done](DBusConnection* c) {
      action(c);
      dbus_connection_flush(c);
      done->set_value();
    });
  }
  // Call this from another thread: on the service's own it would wait for itself.
  finished.wait();
}

std::vector<std::string> FakeBusService::calls() {
  std::lock_guard<std::mutex> hold(lock_);
  return calls_;
}

}  // namespace tunelark::test
