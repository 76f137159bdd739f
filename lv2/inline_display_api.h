/* The inline-display extension of LV2 hosts: a small picture of the plug-in
   that a DAW draws in its mixer strip. Not among the LV2 headers a system
   ships; declared here from what the extension defines. */
#pragma once

#include <lv2/core/lv2.h>

#include <stdint.h>

#define KLARVEX_INLINEDISPLAY_PREFIX "http://harrisonconsoles.com/lv2/inlinedisplay#"
/* Extension data the plug-in returns from extension_data(). */
#define KLARVEX_INLINEDISPLAY_INTERFACE KLARVEX_INLINEDISPLAY_PREFIX "interface"
/* The feature the host passes to instantiate(). */
#define KLARVEX_INLINEDISPLAY_QUEUE_DRAW KLARVEX_INLINEDISPLAY_PREFIX "queue_draw"

extern "C" {

/* ARGB32, premultiplied, native byte order: a cairo CAIRO_FORMAT_ARGB32
   image. The plug-in owns the pixels; they stay valid from the first render
   until cleanup. */
typedef struct {
  unsigned char* data;
  int width;
  int height;
  int stride;
} KlarvexInlineDisplayImage;

/* Called by the host from a non-real-time thread, never concurrently with
   itself, possibly while run() runs: the width is the host's, the height the
   plug-in's choice up to max_height. Null: nothing to show. */
typedef struct {
  KlarvexInlineDisplayImage* (*render)(LV2_Handle instance, uint32_t width, uint32_t max_height);
} KlarvexInlineDisplayInterface;

/* The feature's data: run() may call queue_draw (real-time safe) to ask for
   a new render. */
typedef struct {
  void* handle;
  void (*queue_draw)(void* handle);
} KlarvexInlineDisplay;

}
