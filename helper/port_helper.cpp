// ups-output-port-helper: a system bus service, started by the bus when it is first called, that
// opens a serial device for a caller who may not open it, once polkit has authorised the caller
// for invalid.ups_output.open-port, and hands back the open descriptor. It opens nothing but what
// PortAccess allows, and ends by itself 30 s after the last call.
//
// Usage: ups-output-port-helper [--settings PATH] [--sysfs PATH]
// Both are for tests, given on the Exec line of the activation file; no caller can change them.
#include "port_access.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <systemd/sd-bus.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr const char* BusName = "invalid.ups_output.PortHelper1";
constexpr const char* ObjectPath = "/invalid/ups_output/PortHelper1";
constexpr const char* Action = "invalid.ups_output.open-port";
constexpr const char* NotAuthorized = "invalid.ups_output.PortHelper1.Error.NotAuthorized";
constexpr uint64_t IdleUsec = 30ULL * 1000 * 1000;
// How long polkit may take to answer, a password typed into an agent included.
constexpr uint64_t AuthorisationUsec = 5ULL * 60 * 1000 * 1000;
constexpr uint32_t AllowUserInteraction = 1;

struct THelper {
  std::string SettingsPath = "/etc/ups-output/helper.conf";
  std::string SysfsRoot = "/sys";
  int Pending = 0;            // calls waiting for polkit
  uint64_t LastCallEnded = 0; // CLOCK_MONOTONIC, in microseconds
};

uint64_t Now() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000 + static_cast<uint64_t>(now.tv_nsec) / 1000;
}

// One OpenPort call between its check and polkit's answer.
struct TRequest {
  THelper* Helper;
  sd_bus_message* Call;
  PortAccess::TCheck Check;
  TRequest(THelper* helper, sd_bus_message* call, PortAccess::TCheck check)
      : Helper(helper), Call(sd_bus_message_ref(call)), Check(std::move(check)) {
    ++Helper->Pending;
  }
  TRequest(const TRequest&) = delete;
  TRequest& operator=(const TRequest&) = delete;
  ~TRequest() {
    sd_bus_message_unref(Call);
    --Helper->Pending;
    Helper->LastCallEnded = Now();
  }
};

int ReplyRefusal(sd_bus_message* call, const PortAccess::TCheck& check) {
  std::fprintf(stderr, "refused: %s\n", check.Message.c_str());
  return sd_bus_reply_method_errorf(call, PortAccess::ErrorName(check.Verdict), "%s",
                                    check.Message.c_str());
}

// polkit's answer: (bba{ss}), is_authorized first.
int OnAuthorisation(sd_bus_message* reply, void* userdata, sd_bus_error* /*unused*/) {
  std::unique_ptr<TRequest> request(static_cast<TRequest*>(userdata));
  sd_bus_message* call = request->Call;
  const std::string device = PortAccess::Printable(request->Check.Resolved);
  if (const sd_bus_error* error = sd_bus_message_get_error(reply)) {
    std::fprintf(stderr, "polkit: %s: %s\n", error->name, error->message);
    return sd_bus_reply_method_errorf(call, NotAuthorized, "polkit could not be asked: %s",
                                      error->message ? error->message : error->name);
  }
  int authorised = 0, challenge = 0;
  const int read = sd_bus_message_enter_container(reply, 'r', "bba{ss}") < 0
                       ? -1
                       : sd_bus_message_read(reply, "bb", &authorised, &challenge);
  if (read < 0)
    return sd_bus_reply_method_errorf(call, NotAuthorized, "polkit's answer could not be read: %s",
                                      std::strerror(-read));
  if (!authorised) {
    std::fprintf(stderr, "not authorised: %s for %s\n", device.c_str(),
                 sd_bus_message_get_sender(call));
    return sd_bus_reply_method_errorf(call, NotAuthorized,
                                      challenge ? "polkit did not authorise opening %s: no "
                                                  "authentication was given"
                                                : "polkit does not authorise opening %s",
                                      device.c_str());
  }
  const PortAccess::TOpened opened = PortAccess::OpenChecked(request->Check);
  if (opened.Descriptor < 0) return ReplyRefusal(call, opened.Check);
  // The message holds a duplicate of the descriptor; this one is closed at once.
  const int replied = sd_bus_reply_method_return(call, "h", opened.Descriptor);
  close(opened.Descriptor);
  if (replied < 0)
    std::fprintf(stderr, "cannot hand over %s: %s\n", device.c_str(), std::strerror(-replied));
  else
    std::fprintf(stderr, "opened %s for %s\n", device.c_str(), sd_bus_message_get_sender(call));
  return replied;
}

int OpenPort(sd_bus_message* call, void* userdata, sd_bus_error* /*unused*/) {
  auto* helper = static_cast<THelper*>(userdata);
  helper->LastCallEnded = Now(); // a call refused at once ends now
  const char* path = nullptr;
  if (const int read = sd_bus_message_read(call, "s", &path); read < 0) return read;
  const PortAccess::TSettings settings = PortAccess::ReadSettings(helper->SettingsPath);
  if (!settings.Problem.empty()) std::fprintf(stderr, "%s\n", settings.Problem.c_str());
  const PortAccess::TRules rules{.SysfsRoot = helper->SysfsRoot,
                                 .AllowPseudoTerminals = settings.AllowPseudoTerminals};
  // What is never opened is refused before anyone is asked for a password.
  PortAccess::TCheck check = PortAccess::CheckPort(path, rules);
  if (!check.Allowed()) return ReplyRefusal(call, check);

  sd_bus* bus = sd_bus_message_get_bus(call);
  sd_bus_message* question = nullptr;
  int made = sd_bus_message_new_method_call(
      bus, &question, "org.freedesktop.PolicyKit1", "/org/freedesktop/PolicyKit1/Authority",
      "org.freedesktop.PolicyKit1.Authority", "CheckAuthorization");
  if (made >= 0)
    made = sd_bus_message_append(question, "(sa{sv})sa{ss}us", "system-bus-name", 1, "name", "s",
                                 sd_bus_message_get_sender(call), Action, 1, "device",
                                 PortAccess::Printable(check.Resolved).c_str(),
                                 AllowUserInteraction, "");
  auto request = std::make_unique<TRequest>(helper, call, std::move(check));
  if (made >= 0)
    made = sd_bus_call_async(bus, nullptr, question, OnAuthorisation, request.get(),
                             AuthorisationUsec);
  sd_bus_message_unref(question);
  if (made < 0)
    return sd_bus_reply_method_errorf(call, NotAuthorized, "polkit could not be asked: %s",
                                      std::strerror(-made));
  static_cast<void>(request.release()); // OnAuthorisation owns it now
  return 1;
}

const sd_bus_vtable Vtable[] = {
    SD_BUS_VTABLE_START(0),
    SD_BUS_METHOD_WITH_ARGS("OpenPort", SD_BUS_ARGS("s", path), SD_BUS_RESULT("h", descriptor),
                            OpenPort, SD_BUS_VTABLE_UNPRIVILEGED),
    SD_BUS_VTABLE_END,
};

int Fail(const char* what, int error) {
  std::fprintf(stderr, "ups-output-port-helper: %s: %s\n", what, std::strerror(-error));
  return 1;
}

} // namespace

int main(int argc, char** argv) {
  THelper helper;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if ((option == "--settings" || option == "--sysfs") && i + 1 < argc) {
      (option == "--settings" ? helper.SettingsPath : helper.SysfsRoot) = argv[++i];
    } else {
      std::fprintf(stderr, "usage: ups-output-port-helper [--settings PATH] [--sysfs PATH]\n");
      return 2;
    }
  }
  sd_bus* bus = nullptr;
  if (const int opened = sd_bus_open_system(&bus); opened < 0)
    return Fail("cannot connect to the system bus", opened);
  if (const int added =
          sd_bus_add_object_vtable(bus, nullptr, ObjectPath, BusName, Vtable, &helper);
      added < 0)
    return Fail("cannot add its object", added);
  if (const int named = sd_bus_request_name(bus, BusName, 0); named < 0)
    return Fail("cannot own its bus name", named);

  // Idle from the start: activated and never called, it ends all the same. Once the name is
  // released, new calls start another helper; those already queued here are still answered.
  helper.LastCallEnded = Now();
  bool released = false;
  for (;;) {
    const int processed = sd_bus_process(bus, nullptr);
    if (processed < 0) return Fail("lost the system bus", processed);
    if (processed > 0) continue;
    const uint64_t now = Now();
    const uint64_t idleEnd = helper.LastCallEnded + IdleUsec;
    if (helper.Pending == 0 && (released || now >= idleEnd)) {
      if (released) break;
      sd_bus_release_name(bus, BusName);
      released = true;
      continue;
    }
    const uint64_t wait = helper.Pending > 0 ? UINT64_MAX : idleEnd - now;
    if (const int waited = sd_bus_wait(bus, wait); waited < 0 && waited != -EINTR)
      return Fail("cannot wait on the system bus", waited);
  }
  sd_bus_flush_close_unref(bus);
  return 0;
}
