// The module tree on a real X server: filled in below.
