// MediaEx, the portable half: loading images from the setup archive and the
// rules of sound playing. Making images, copying them and the sound device
// are in media_ex_win.cpp (GDI, winmm) and the layer's host_posix.cpp (memory).
#include "setup/screens/media_ex.h"

#include <cstring>

#include "kelda/core/kerr.h"
#include "kelda/core/kmem.h"
#include "kelda/graphics/kbmp.h"
#include "setup/base/errors.h"
#include "setup/base/state.h"
#include "setup/install/safe_kf.h"
#include "setup/screens/pal_work.h"
#include "setup/script/script_reader.h"

const char MEDIA_MODULE[] = "MediaEx";

TImage backBuffer = {};

// The setup archive's medium must be readable (asks Retry/Cancel while it
// is not); false when the user cancels.
static bool ArchiveReady() {
    char path[260] = "";
    if (setupArchive && !KFileNameOf(setupArchive, path, sizeof path)) path[0] = 0;
    return SourceReady(path);
}

int image_load(TImage* img, const char* name, bool setPalette) {
    if (!img || !name || !*name) {
        KErrSetCode(KERR_INVALID_PARAMETER);
        return 0;
    }
    if (!ArchiveReady()) return 0;
    uint8_t palette[4 * PAL_ENTRIES];
    int32_t width = 0, height = 0, depth = 0;
    KBmpReadFile(name, palette, nullptr, 0, &width, &height, &depth);
    if (depth != 8 || width <= 0 || height <= 0) FatalError("Error:  %s is not an 8-bit color bitmap.", name);
    image_create(img, width, height);
    if (!ArchiveReady()) {
        image_free(img);
        return 0;
    }
    uint32_t size = static_cast<uint32_t>(width) * static_cast<uint32_t>(height);
    if (image_pitch(img) == width) {
        if (!KBmpReadFile(name, nullptr, img->bits, size, nullptr, nullptr, nullptr)) FatalError("%s", name);
    } else {
        // The reader packs rows; the image's rows are padded to 4 bytes.
        uint8_t* packed = static_cast<uint8_t*>(KMemAlloc(size, MEDIA_MODULE, __LINE__, 0));
        bool read = KBmpReadFile(name, nullptr, packed, size, nullptr, nullptr, nullptr);
        if (read) {
            for (int32_t row = 0; row < height; ++row)
                memcpy(img->bits + static_cast<size_t>(row) * image_pitch(img), packed + static_cast<size_t>(row) * width,
                       width);
        }
        KMemFree(packed, MEDIA_MODULE, __LINE__, 0);
        if (!read) FatalError("%s", name);
    }
    if (setPalette) pal_set_entries(palette);
    return 1;
}

// Sound state: the last sound must not be cut (it was started
// non-interruptible), and the buffer handed over for release.
static bool noInterrupt = false;
static void* keptBuffer = nullptr;

bool SoundDeviceStart(const void* wave, bool onlyIfSilent);
void SoundDeviceStop();
static SoundDevice soundDevice = {SoundDeviceStart, SoundDeviceStop};

SoundDevice SetSoundDevice(const SoundDevice* device) {
    SoundDevice previous = soundDevice;
    soundDevice.start = device && device->start ? device->start : SoundDeviceStart;
    soundDevice.stop = device && device->stop ? device->stop : SoundDeviceStop;
    return previous;
}

static void ReleaseKept(const void* except) {
    if (keptBuffer && keptBuffer != except && !rc_owns(keptBuffer)) KMemFree(keptBuffer, MEDIA_MODULE, __LINE__, 0);
    keptBuffer = nullptr;
}

int sound_play(void* buffer, bool interruptible, bool keep) {
    if (!buffer) return 0;
    if (!soundDevice.start(buffer, noInterrupt)) return 0;
    ReleaseKept(buffer);
    if (keep) keptBuffer = buffer;
    noInterrupt = !interruptible;
    return 1;
}

void sound_stop() {
    soundDevice.stop();
    ReleaseKept(nullptr);
    noInterrupt = false;
}
