// A library that looks like libsystemd's sd-bus to the loader but for one function,
// sd_bus_call_method_async: only the names matter, nothing here is ever called.
extern "C" {
void sd_bus_open_system() {}
void sd_bus_flush_close_unref() {}
void sd_bus_set_method_call_timeout() {}
void sd_bus_process() {}
void sd_bus_get_events() {}
void sd_bus_get_timeout() {}
void sd_bus_get_fd() {}
void sd_bus_call_method() {}
void sd_bus_get_property_string() {}
void sd_bus_get_property_trivial() {}
void sd_bus_match_signal() {}
void sd_bus_add_match() {}
void sd_bus_error_free() {}
void sd_bus_message_unref() {}
void sd_bus_message_read() {}
void sd_bus_message_enter_container() {}
void sd_bus_message_exit_container() {}
void sd_bus_message_skip() {}
void sd_bus_message_is_method_error() {}
void sd_bus_slot_set_destroy_callback() {}
void sd_bus_slot_set_floating() {}
void sd_bus_slot_unref() {}
}
