# Discovery, node opening and the folder watch on fake sysfs trees.
