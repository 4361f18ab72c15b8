/*
 * Fills the SdBusFunctions table from a library opened at run time, so sd-bus is called through
 * pointers instead of linked symbols; the constructor hands BindAll to functions_, which both
 * Functions and Problem then ask.
 */
#include "session/SystemdLibrary.h"

#include "SdBusFunctions.h"

namespace session {

namespace {

// The chain stops at the first Bind that returns false, and later members keep their nullptr. A
// member added to SdBusFunctions needs its Bind here too: without it the chain can still succeed
// and the first call goes through a null pointer.
bool BindAll(runtime::SharedLibrary& library, SdBusFunctions& f) {
  return library.Bind("sd_bus_open_system", f.open_system) &&
         library.Bind("sd_bus_flush_close_unref", f.flush_close_unref) &&
         library.Bind("sd_bus_set_method_call_timeout", f.set_method_call_timeout) &&
         library.Bind("sd_bus_process", f.process) && library.Bind("sd_bus_get_events", f.get_events) &&
         library.Bind("sd_bus_get_timeout", f.get_timeout) && library.Bind("sd_bus_get_fd", f.get_fd) &&
         library.Bind("sd_bus_call_method", f.call_method) &&
         library.Bind("sd_bus_call_method_async", f.call_method_async) &&
         library.Bind("sd_bus_get_property_string", f.get_property_string) &&
         library.Bind("sd_bus_get_property_trivial", f.get_property_trivial) &&
         library.Bind("sd_bus_match_signal", f.match_signal) && library.Bind("sd_bus_add_match", f.add_match) &&
         library.Bind("sd_bus_error_free", f.error_free) && library.Bind("sd_bus_message_unref", f.message_unref) &&
         library.Bind("sd_bus_message_read", f.message_read) &&
         library.Bind("sd_bus_message_enter_container", f.message_enter_container) &&
         library.Bind("sd_bus_message_exit_container", f.message_exit_container) &&
         library.Bind("sd_bus_message_skip", f.message_skip) &&
         library.Bind("sd_bus_message_is_method_error", f.message_is_method_error) &&
         library.Bind("sd_bus_slot_set_destroy_callback", f.slot_set_destroy_callback) &&
         library.Bind("sd_bus_slot_set_floating", f.slot_set_floating) &&
         library.Bind("sd_bus_slot_unref", f.slot_unref);
}

}  // namespace

SystemdLibrary::SystemdLibrary(const std::string& soname)
    : functions_(soname, "the bus library " + soname + " is missing: ", BindAll) {}

SystemdLibrary::~SystemdLibrary() = default;

SystemdLibrary& SystemdLibrary::Process() {
  // A function-local static is initialised once even when threads race here, and a plain pointer
  // has no destructor to run at exit.
  static SystemdLibrary* const process = new SystemdLibrary();  // deliberately never destroyed
  return *process;
}

// A Listener keeps a reference to this table until its final flush_close_unref, so this object
// must outlive it.
const SdBusFunctions* SystemdLibrary::Functions() {
  return functions_.Get();
}

const std::string& SystemdLibrary::Problem() {
  return functions_.Problem();
}

}  // namespace session
