# Discovery of hidraw nodes in sysfs, node opening and the device-folder watch.
