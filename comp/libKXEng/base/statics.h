// The static objects that live from the library's load to its unload. They are made at load in a fixed order
// (the test-sound timer client, the plain log, the extended log, then the shared timer's state) and destroyed
// at unload in the reverse order; each is also made on first use, should another initialiser need it earlier.
#pragma once

class CMMSTimer;

// The test-sound feeder's client of the shared timer (no event, period 0, until it registers).
CMMSTimer& TestSoundTimer();
