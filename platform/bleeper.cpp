/*
 * Plays a sine tone through the default ALSA device, blocking the caller until it has sounded. The
 * first tone opens the device and later ones reuse it. If that one attempt fails, it is not
 * repeated and every tone returns without a sound.
 */
#include "platform/bleeper.h"

#include <alsa/asoundlib.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

constexpr unsigned kRate = 48000;

// Replaces ALSA's own handler, which prints library errors to stderr.
void silentAlsaError(const char *, int, const char *, int, const char *, ...) {}

} // namespace

struct Bleeper::Device {
    snd_pcm_t *pcm = nullptr;
    ~Device()
    {
        if (pcm)
            snd_pcm_close(pcm);
    }
};

Bleeper::Bleeper() = default;
Bleeper::~Bleeper() = default;

bool Bleeper::available() const
{
    return m_device != nullptr;
}

void Bleeper::tone(int hertz, int milliseconds)
{
    if (!m_triedOpen) {
        m_triedOpen = true;
        snd_lib_error_set_handler(silentAlsaError);
        auto device = std::make_unique<Device>();
        // When the parameters are refused after a successful open, the local Device closes the
        // handle as it goes out of scope.
        if (snd_pcm_open(&device->pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) == 0
            && snd_pcm_set_params(device->pcm, SND_PCM_FORMAT_S16, SND_PCM_ACCESS_RW_INTERLEAVED, 1,
                                  kRate, 1, 20000) == 0)
            m_device = std::move(device);
    }
    if (!m_device)
        return;

    const int frames = int(kRate) * milliseconds / 1000;
    const int fade = int(kRate) / 200; // 5 ms fades keep the tone free of clicks
    std::vector<short> samples(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        double gain = 0.4;
        if (i < fade)
            gain *= double(i) / fade;
        else if (frames - i < fade)
            gain *= double(frames - i) / fade;
        samples[size_t(i)] = short(32767 * gain * std::sin(2 * std::numbers::pi * hertz * i / kRate));
    }
    snd_pcm_t *pcm = m_device->pcm;
    if (snd_pcm_prepare(pcm) < 0)
        return;
    const short *p = samples.data();
    snd_pcm_sframes_t left = frames;
    while (left > 0) {
        snd_pcm_sframes_t written = snd_pcm_writei(pcm, p, snd_pcm_uframes_t(left));
        // A successful recovery returns 0, so the loop offers the same samples again; only an
        // unrecoverable error gives up.
        if (written < 0)
            written = snd_pcm_recover(pcm, int(written), 1);
        if (written < 0)
            return;
        p += written;
        left -= written;
    }
    // Draining waits for the queued samples and leaves the stream stopped, hence the prepare
    // before each tone.
    snd_pcm_drain(pcm);
}
