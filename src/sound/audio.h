// The audio output: one table of operations per back-end, and at most one
// back-end active. The device back-end mixes voices on a thread of its own and
// plays them on the system's output; the capture back-end mixes only when asked,
// for writing the game's sound to a file. Voices are made and driven through the
// active table; without an active output every operation does nothing.
#pragma once

#include <cstdint>

struct GameWindow;
struct Voice;

// The operations of one back-end, in the order every back-end fills them.
// A back-end without an operation has an entry that does nothing and returns 0.
struct AudioDriver {
  bool (*audio_open)(GameWindow* window);
  bool (*audio_open_capture)(GameWindow* window, int rate, int frames);
  void (*audio_close)();
  int (*audio_end_frame)();
  const uint8_t* (*audio_read_capture)();
  Voice* (*voice_create)(int length, const uint8_t* bytes, int source_rate);
  Voice* (*voice_clone)(Voice* voice);
  void (*voice_free)(Voice* voice);
  int (*voice_start)(Voice* voice);
  int (*voice_stop)(Voice* voice);
  int (*voice_set_rate)(Voice* voice, int rate);
  int (*voice_set_volume)(Voice* voice, int volume);
  int (*voice_set_pan)(Voice* voice, int pan);
  int (*voice_set_loop)(Voice* voice, int flag);
  int (*voice_position)(Voice* voice);
  int (*voice_write)(Voice* voice, int count, const uint8_t* bytes, int offset);
};

// Opens the system's output as the platform options say ("dsnd" is read but
// has no back-end here; "waveout" chooses the device back-end; "sound-rate",
// "sound-channels" and "sound-mixahead" shape it). False, with the reason
// logged, when none opens or an output is already active: the game runs silent.
bool audio_open(GameWindow* window);

// Opens the capture back-end: a stereo mixer of `rate` frames per second that
// mixes `frames` frames each time audio_read_capture is called. False when an
// output is already active or memory runs out (logged).
bool audio_open_capture(GameWindow* window, int rate, int frames);

// Closes the active output (voices must have been freed before).
void audio_close();

// True while an output is open.
bool audio_active();

// The end of a rendered frame; returns 1 (0 without an output).
int audio_end_frame();

// Mixes one capture block and returns its 2 x frames bytes, 8-bit unsigned
// stereo; nullptr unless the capture back-end is active.
const uint8_t* audio_read_capture();

// Voice operations through the active output (see sound/mixer.h for their
// meaning). Without an output: creation gives nullptr, the others return 0.
Voice* voice_create(int length, const uint8_t* bytes, int source_rate);
Voice* voice_clone(Voice* voice);
void voice_free(Voice* voice);
int voice_start(Voice* voice);
int voice_stop(Voice* voice);
int voice_set_rate(Voice* voice, int rate);
int voice_set_volume(Voice* voice, int volume);
int voice_set_pan(Voice* voice, int pan);
int voice_set_loop(Voice* voice, int flag);
int voice_position(Voice* voice);
int voice_write(Voice* voice, int count, const uint8_t* bytes, int offset);

// The device back-end's shape as opened: frames per fragment, fragments mixed
// ahead, channels heard, and whether it is stereo (all 0 when it is not open).
struct AudioShape {
  int rate = 0, frames = 0, mixahead = 0, channel_limit = 0;
  bool stereo = false;
};
AudioShape audio_shape();
