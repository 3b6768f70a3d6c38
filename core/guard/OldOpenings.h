#pragma once

// Tavik's own rules for the port the listener listens on stay after a
// change away from it, until the listener has left it: a dropped session
// can come back the way it came. After a write from oldPort to newPort:
// oldPort's rules stay while the listener is on it, and go otherwise.
// listenerThere: the guard's snapshot, taken under the same gate, found the
// listener on oldPort (or could not tell where it listens): kept without
// looking again.
void LeaveOldOpenings(int oldPort, int newPort, bool listenerThere = false);
// The port whose rules wait for the listener to move, or 0.
int WaitingOpeningsPort();
// Their rules go once the listener listens on the port the keys hold.
void SettleOldOpenings();
