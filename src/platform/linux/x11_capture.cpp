/*
 * Captures one monitor as RGBA pixels. Both public calls open their own connection and ask for the
 * monitor's rectangle afresh, clipped to the screen, so the result describes the layout at that
 * moment. The capture then tries shared memory, falls back to XGetImage, and passes either image
 * through the same conversion to RGBA.
 */
#include "platform/linux/x11_capture.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/linux/x11_connection.h"

namespace kivo::x11 {
namespace {

// Xlib images need XDestroyImage, which frees the pixel data along with the structure.
struct ImageDeleter {
  void operator()(XImage* image) const { XDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

Result<std::vector<Monitor>> list_monitors(Connection& x) {
  Display* d = x.display();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // XRRGetMonitors needs RandR 1.5: version 1.4 falls back to the whole screen, while any 2.x
  // passes on its major number alone.
  const bool randr = XRRQueryExtension(d, &event_base, &error_base) && XRRQueryVersion(d, &major, &minor) &&
                     (major > 1 || (major == 1 && minor >= 5));
  std::vector<Monitor> monitors;
  if (randr) {
    int count = 0;
    XRRMonitorInfo* info = XRRGetMonitors(d, x.root(), True, &count);
    if (info == nullptr && count < 0) return Error("RandR did not list the monitors");
    for (int i = 0; i < count; ++i) {
      // Monitors without an area are skipped, so the list can end up empty even though RandR
      // answered.
      if (info[i].width <= 0 || info[i].height <= 0) continue;
      monitors.push_back({info[i].x, info[i].y, static_cast<std::uint32_t>(info[i].width),
                          static_cast<std::uint32_t>(info[i].height), info[i].primary != 0});
    }
    if (info != nullptr) XRRFreeMonitors(info);
  }
  // Without RandR the screen is one monitor.
  if (!randr) {
    const int screen = DefaultScreen(d);
    monitors.push_back({0, 0, static_cast<std::uint32_t>(DisplayWidth(d, screen)),
                        static_cast<std::uint32_t>(DisplayHeight(d, screen)), true});
  }
  KIVO_TRY_STATUS(x.check());
  return monitors;
}

// A picture read through a shared memory segment: XShm when the server offers it and can attach the
// segment (not across a network, not in every container). The image's data lies in the segment until
// this is destroyed.
class SharedCapture {
 public:
  // Each step returns early on failure and leaves read_ false, so image() gives null. The
  // destructor undoes just the steps that were reached, judging by attached_, shmaddr and image_.
  SharedCapture(Connection& x, int left, int top, unsigned width, unsigned height) : x_(x) {
    Display* d = x.display();
    if (!XShmQueryExtension(d)) return;
    const int screen = DefaultScreen(d);
    image_ = XShmCreateImage(d, DefaultVisual(d, screen), static_cast<unsigned>(DefaultDepth(d, screen)),
                             ZPixmap, nullptr, &segment_, width, height);
    if (image_ == nullptr) return;
    // Sized by bytes_per_line, not width, because rows may carry padding.
    segment_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * image_->height,
                            IPC_CREAT | 0600);
    if (segment_.shmid < 0) return;
    // Attach before the segment is marked for removal: without a user it would vanish at once.
    // Linux still lets the X server attach by id after the mark, as long as this mapping exists.
    void* address = shmat(segment_.shmid, nullptr, 0);
    // The segment goes away with its last user, also if this process ends unexpectedly.
    shmctl(segment_.shmid, IPC_RMID, nullptr);
    if (address == reinterpret_cast<void*>(-1)) return;
    segment_.shmaddr = image_->data = static_cast<char*>(address);
    segment_.readOnly = False;
    // XShmAttach merely queues a request, so its return value does not tell whether the server
    // could map the segment; a refusal shows up in check().
    attached_ = XShmAttach(d, &segment_) && x.check().ok();
    read_ = attached_ && XShmGetImage(d, x.root(), image_, left, top, AllPlanes) && x.check().ok();
  }

  ~SharedCapture() {
    if (attached_) {
      XShmDetach(x_.display(), &segment_);
      // Has the server process the detach before the memory is unmapped here.
      XSync(x_.display(), False);
    }
    if (segment_.shmaddr != nullptr) shmdt(segment_.shmaddr);
    if (image_ != nullptr) {
      // The pixels belong to the segment, not to the heap; XDestroyImage would otherwise try to
      // free them.
      image_->data = nullptr;
      XDestroyImage(image_);
    }
  }
  SharedCapture(const SharedCapture&) = delete;
  SharedCapture& operator=(const SharedCapture&) = delete;

  // The picture, or null when it could not be read this way.
  const XImage* image() const { return read_ ? image_ : nullptr; }

 private:
  Connection& x_;
  XShmSegmentInfo segment_{};
  XImage* image_ = nullptr;
  bool attached_ = false;
  bool read_ = false;
};

// The position of the mask's lowest set bit: 0xFF00 gives 8. An empty mask gives 0 instead of
// looping forever.
int shift_of(unsigned long mask) {
  int shift = 0;
  while (mask != 0 && (mask & 1) == 0) {
    mask >>= 1;
    ++shift;
  }
  return shift;
}

// The image as RGBA, rows without padding.
Result<std::vector<std::uint8_t>> to_rgba(const XImage& image) {
  const auto width = static_cast<std::size_t>(image.width);
  const auto height = static_cast<std::size_t>(image.height);
  std::vector<std::uint8_t> rgba(width * height * 4);
  // The fast path needs this exact layout, byte order included; everything else goes through
  // XGetPixel below.
  const bool common = image.bits_per_pixel == 32 && image.byte_order == LSBFirst &&
                      image.red_mask == 0xFF0000 && image.green_mask == 0xFF00 && image.blue_mask == 0xFF;
  if (common) {
    // B, G, R, X in memory: one 32-bit shuffle per pixel.
    for (std::size_t y = 0; y < height; ++y) {
      const auto* in = reinterpret_cast<const std::uint8_t*>(image.data) + y * image.bytes_per_line;
      std::uint8_t* out = rgba.data() + y * width * 4;
      for (std::size_t i = 0; i < width; ++i) {
        std::uint32_t p;
        std::memcpy(&p, in + i * 4, 4);
        // Swaps red and blue and makes alpha opaque: 0x00112233 becomes 0xFF332211, which a
        // little-endian machine stores as 11 22 33 FF, that is R, G, B, A.
        const std::uint32_t q = 0xFF000000u | ((p & 0xFFu) << 16) | (p & 0xFF00u) | ((p >> 16) & 0xFFu);
        std::memcpy(out + i * 4, &q, 4);
      }
    }
    return rgba;
  }
  // An empty mask would give a maximum of 0 and a division by zero in the scaling below.
  if (image.red_mask == 0 || image.green_mask == 0 || image.blue_mask == 0)
    return make_error("unsupported pixel format ({} bits per pixel without colour masks)",
                      image.bits_per_pixel);
  // Any other true-colour format, pixel by pixel.
  const unsigned long masks[3] = {image.red_mask, image.green_mask, image.blue_mask};
  int shifts[3];
  unsigned long maxima[3];
  for (int c = 0; c < 3; ++c) {
    shifts[c] = shift_of(masks[c]);
    maxima[c] = masks[c] >> shifts[c];
  }
  // XGetPixel takes a non-const pointer although it does not change the image.
  auto& source = const_cast<XImage&>(image);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      const unsigned long pixel = XGetPixel(&source, static_cast<int>(x), static_cast<int>(y));
      std::uint8_t* out = rgba.data() + (y * width + x) * 4;
      // Scales each channel from its own range to 0..255, rounding down. With a red mask of 0xF800
      // the shift is 11 and the maximum 31, so a value of 31 gives 255 and 16 gives 131.
      for (int c = 0; c < 3; ++c)
        out[c] = static_cast<std::uint8_t>(((pixel & masks[c]) >> shifts[c]) * 255 / maxima[c]);
      out[3] = 255;
    }
  }
  return rgba;
}

}  // namespace

// The result points into the caller's vector and is valid only while that vector lives unchanged.
const Monitor* choose_monitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& monitor : monitors) {
    if (monitor.primary) return &monitor;
  }
  return monitors.empty() ? nullptr : &monitors.front();
}

namespace {

// The part of the chosen monitor that lies on the screen, as it is now.
Result<ScreenRect> monitor_on_screen(Connection& x) {
  auto monitors = list_monitors(x);
  if (!monitors) return std::move(monitors).error().wrap(std::string(kCannotEnumerateMonitors));
  const Monitor* monitor = choose_monitor(*monitors);
  if (monitor == nullptr) return Error(std::string(kNoMonitorFound));
  Display* d = x.display();
  const int screen = DefaultScreen(d);
  const int left = std::max(0, monitor->x);
  const int top = std::max(0, monitor->y);
  // Added in 64 bits so that position plus width cannot overflow. A monitor at x 1000 with width
  // 1920 on a screen 1920 wide is cut to right = 1920, leaving 920 columns. The clipping matters
  // because XGetImage on the root window fails for a rectangle that reaches outside it.
  const int right =
      std::min<std::int64_t>(DisplayWidth(d, screen), std::int64_t{monitor->x} + monitor->width);
  const int bottom =
      std::min<std::int64_t>(DisplayHeight(d, screen), std::int64_t{monitor->y} + monitor->height);
  // Also keeps the differences below positive, so the casts to unsigned cannot wrap.
  if (right <= left || bottom <= top)
    return Error(std::string(kScreenCaptureFailed), Error("the monitor lies outside the screen"));
  return ScreenRect{left, top, static_cast<std::uint32_t>(right - left),
                    static_cast<std::uint32_t>(bottom - top)};
}

}  // namespace

Result<ScreenRect> screen_rect() {
  KIVO_TRY(auto x, Connection::open());
  return monitor_on_screen(*x);
}

Result<CapturedImage> capture_screen() {
  KIVO_TRY(auto x, Connection::open());
  KIVO_TRY(const ScreenRect area, monitor_on_screen(*x));
  Display* d = x->display();
  const int left = area.left;
  const int top = area.top;
  const unsigned width = area.width;
  const unsigned height = area.height;

  // A placeholder, since a Result needs a value or an error; both branches below replace it or
  // return.
  Result<std::vector<std::uint8_t>> rgba = Error("not read");
  // The shared capture lives until the end of the whole if/else, so its segment stays mapped while
  // to_rgba copies the pixels out.
  if (SharedCapture shared(*x, left, top, width, height); shared.image() != nullptr) {
    rgba = to_rgba(*shared.image());
  } else {
    (void)x->take_error();
    ImagePtr image(XGetImage(d, x->root(), left, top, width, height, AllPlanes, ZPixmap));
    // Fails on a null image as well as on a server error; the server's own error is preferred, and
    // the general text is used when there is none.
    if (auto status = x->check(); !image || !status) {
      return Error(std::string(kScreenCaptureFailed),
                   status ? Error("XGetImage failed") : std::move(status).error());
    }
    rgba = to_rgba(*image);
  }
  if (!rgba) return std::move(rgba).error().wrap(std::string(kScreenCaptureFailed));
  // The position goes along with the pixels, so that image coordinates can be mapped back to the
  // screen: pixel (0, 0) lies at (left, top).
  return CapturedImage{width, height, std::move(*rgba), left, top};
}

}  // namespace kivo::x11
