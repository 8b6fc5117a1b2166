/*
 * Builds Qt style sheet gradients as string literals that the compiler joins to the literals
 * around them. The stops must therefore be literals too, not variables, and the text carries no
 * property name or semicolon.
 */
#pragma once
// The button gradients the chooser's style sheets share, top (0) to bottom (1).
#define SELVANO_GRADIENT(stops) "qlineargradient(x1:0, y1:0, x2:0, y2:1, " stops ")"
// The stops at 0.39999 and 0.4 lie almost on one spot, so the colour jumps from #999999 to #888888
// there instead of blending, which draws a sharp edge across the button.
#define SELVANO_GRAY                                                                           \
    SELVANO_GRADIENT("stop:0 #bbbbbb, stop:0.08 #AAAAAA, stop:0.39999 #999999, stop:0.4 #888888, " \
                     "stop:0.9 #777777, stop:1 #666666")
#define SELVANO_DARK_GRAY                                                                      \
    SELVANO_GRADIENT("stop:0 #a6a6a6, stop:0.08 #7f7f7f, stop:0.39999 #717171, stop:0.4 #626262, " \
                     "stop:0.9 #4c4c4c, stop:1 #333333")
// The edge sits at half height here, and the last colour fills everything below it.
#define SELVANO_BLUE                                                                           \
    SELVANO_GRADIENT("stop:0 rgb(0, 170, 255), stop:0.08 rgb(0, 121, 211), "                   \
                     "stop:0.49999 rgb(97, 126, 220), stop:0.5 rgb(0, 88, 232)")
// Each channel is half that of SELVANO_BLUE, rounded up: 255 becomes 128 and 121 becomes 61.
#define SELVANO_DARK_BLUE                                                                      \
    SELVANO_GRADIENT("stop:0 rgb(0, 85, 128), stop:0.08 rgb(0, 61, 106), "                     \
                     "stop:0.49999 rgb(49, 63, 110), stop:0.5 rgb(0, 44, 116)")
#define SELVANO_GREEN                                                                          \
    SELVANO_GRADIENT("stop:0 rgb(0, 255, 0), stop:0.08 rgb(0, 240, 0), stop:0.39999 rgb(0, 212, 0), " \
                     "stop:0.4 rgb(32, 188, 32), stop:0.9 rgb(0, 170, 0), stop:1 rgb(0, 138, 0)")
// Brightest at 0.08, not at the very top.
#define SELVANO_RED                                                                            \
    SELVANO_GRADIENT("stop:0 rgb(213, 0, 0), stop:0.08 rgb(255, 0, 0), stop:0.39999 rgb(211, 0, 0), " \
                     "stop:0.4 rgb(190, 0, 0), stop:0.9 rgb(167, 0, 0), stop:1 rgb(136, 0, 0)")
