// The game's sound output over a run: opened at start-up (the system's output,
// a capture file, or none), fed one capture block per physics step while
// capturing, closed at shutdown.
#pragma once

struct GameWindow;

constexpr int kCaptureRate = 88320;                   // capture frames per second
constexpr int kCaptureFrames = kCaptureRate / 128;    // capture frames per step (690)

// Opens the output. With a capture file name (not empty) the file is created
// and the capture output opened, and nothing is played; with `nosound` there is
// no output; otherwise the system's output is opened. Every failure is logged
// and leaves the game silent.
void sound_open(GameWindow* window, const char* capture_file, bool nosound);

// Appends this step's capture block (8-bit unsigned stereo, kCaptureFrames
// frames) to the capture file; does nothing unless capturing.
void sound_capture_step();

// True while a capture file is being written.
bool sound_capturing();

// Closes the output and the capture file and frees the loaded sound tables.
void sound_close();
