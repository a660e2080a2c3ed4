/*
 * server_level.h - the output's master level (BASS_SetVolume) applied by
 * the sound server to our own streams there, where a change is heard at
 * once: the server re-renders what it has not yet played, while a change
 * in our mix waits behind the device period and what the server holds.
 *
 * Owns one connection to the PulseAudio server that SDL plays to (its own
 * thread, libpulse's threaded main loop) and the list of our playback
 * streams there (this process's, named as output.cpp names SDL's stream),
 * each with the level it was last given. A change is stepped there in
 * small steps, 1 ms apart, because the server applies a level as a jump.
 *
 * Called by output.cpp only, always with its deviceMutex held, so one call
 * at a time (from the thread opening, releasing or leaving a device, or
 * setting the level). Each takes the main loop's lock, which the main loop
 * thread holds while it runs our callbacks; a call holds it across no wait
 * but the main loop's own (which releases it). Lock order: output's
 * deviceMutex, then the main loop's lock; output's mixMutex is never held
 * around these calls.
 *
 * Without a PulseAudio server (another SDL driver, another platform) every
 * call is a no-op and adopt says so: the mix then applies the level itself.
 */
#ifndef KORVEL_ENGINE_SERVER_LEVEL_H
#define KORVEL_ENGINE_SERVER_LEVEL_H

namespace engine::server_level {

// Connects to the server SDL's driver `driver` plays to, when it is
// PulseAudio. False when there is none to reach (nothing else then works).
bool connect(const char *driver, const char *streamName);
void disconnect();
// Right after SDL has opened a device and before it is unpaused: finds the
// stream it made at the server and gives it the level now. True when the
// server applies the level to that stream from now on; false when the
// stream was not found in time or sits on a sink whose streams' levels move
// the sink's own (flat volumes), where the mix has to apply it.
bool adopt();
// The level of our streams at the server from now on, 0 to 1, stepped
// there; returns without waiting for the server.
void setLevel(float level);
// Steps every stream adopted so far down to silence and lets no later
// setLevel reach them: their device has nothing more to play that should
// be heard (a stop). Streams adopted later get the level.
void silence();
// Undoes silence() for streams adopted so far: their device plays again.
void resume();

} // namespace engine::server_level

#endif
