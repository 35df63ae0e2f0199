/* Saves what the X screen shows as a PNG picture: the window tests look at the
   menus this way, since the game's own screenshot key belongs to the ride. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>

/* Reads the whole root window of the default display and writes it as an 8-bit RGB PNG one row at
   a time; the exit code is 2 on wrong usage and 1 when the display, the screen image or the file
   fails. */
int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: x_shot FILE.png\n");
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "x_shot: no display\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  int width = attributes.width, height = attributes.height;
  XImage* image = XGetImage(display, root, 0, 0, width, height, AllPlanes, ZPixmap);
  if (!image) {
    fprintf(stderr, "x_shot: the screen cannot be read\n");
    return 1;
  }
  FILE* out = fopen(argv[1], "wb");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
  png_infop info = png ? png_create_info_struct(png) : NULL;
  unsigned char* row = malloc((size_t)width * 3);
  /* Any later libpng error jumps back to this setjmp, so failures inside png_write_* share this
     message; a null png also leaves info null and lands here. */
  if (!out || !info || !row || setjmp(png_jmpbuf(png))) {
    fprintf(stderr, "x_shot: %s cannot be written\n", argv[1]);
    return 1;
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned long pixel = XGetPixel(image, x, y);
      /* The shifts of 16 and 8 suit masks of 0xff0000, 0x00ff00 and 0x0000ff, the layout of a 24-
         or 32-bit TrueColor screen. */
      row[x * 3 + 0] = (pixel & image->red_mask) >> 16;
      row[x * 3 + 1] = (pixel & image->green_mask) >> 8;
      row[x * 3 + 2] = pixel & image->blue_mask;
    }
    png_write_row(png, row);
  }
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  fclose(out);
  free(row);
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
