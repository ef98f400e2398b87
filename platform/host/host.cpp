// Binding of the PC model to the Linux host.
