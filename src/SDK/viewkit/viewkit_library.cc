// The player library. Its players, display, sound and talk channel live in the
// files beside this one.
