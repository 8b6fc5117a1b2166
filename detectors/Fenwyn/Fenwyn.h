/*
 * Declares a C interface around one plain structure that callers may read directly, as the demo
 * does with its message. The configuration file fills the settings and lists, and the pixel layout
 * is derived from them for the resolution in force. Setters for the times change the held register
 * values too, so getters and a saved file follow the current state. Lines are read between
 * fenwyn_start and fenwyn_stop; a resolution change is refused there because the frame buffer is
 * already sized.
 */
#pragma once
/* Fenwyn: the line-scan X-ray camera toolkit. A context is made from a camera configuration
   file, configured (the camera interface library named by the file is loaded from the folder
   that Q71_SDK names and the camera programmed), its camera values set and its lines read.
   Every acting call returns 0 on success and 1 on failure and leaves its name with
   "() success." or "() failure\n" and the reason in the context's message; getters return
   the value. One thread at a time per context. */
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define FENWYN_API __attribute__((visibility("default")))
/* Bytes in a text member, terminator included, so 1023 characters fit. */
#define FENWYN_TEXT 1024

/* The layout is part of the binary interface: moving or resizing a member breaks callers built
   against the former one. The lists belong to the context and their lengths stand in separate
   counts, so a list and its count must change together. */
typedef struct fenwyn_t {
    char manufacturer[FENWYN_TEXT];
    char toolkit_version[FENWYN_TEXT];
    char ScannerModel[FENWYN_TEXT];
    char message[FENWYN_TEXT];
    char config_path[FENWYN_TEXT];
    char file_version[FENWYN_TEXT];
    uint8_t intf_unit;
    char intf_cfg[FENWYN_TEXT];
    char intf_dll[FENWYN_TEXT];
    char intf_path[FENWYN_TEXT];
    /* Null while no camera is open through the interface library; a register write then fails with
       "Null intf_p pointer." */
    void* intf_p;
    uint16_t lines_per_frame;
    uint16_t line_index;
    uint8_t* RawData;
    uint8_t* current_line;
    uint32_t timeout;
    uint32_t master_clk;
    float pixel_clk;
    uint8_t pixclk_div;
    uint8_t clk_div_mult, sample_ratio, timing_ratio;
    uint8_t set_register_flag;
    uint8_t register_mode;
    uint8_t fpga_addr;
    uint8_t fpga_num_reg;
    /* Parallel lists of fpga_num_reg entries: fpga_val[i] belongs to register fpga_reg[i]. */
    uint8_t *fpga_reg, *fpga_val;
    uint8_t rst_mant, rst_exp, int_mant, int_exp, rden_delay_mant, rden_delay_exp,
            rden_pulse_mant, rden_pulse_exp;
    uint8_t posenc;
    uint8_t dir_byte;
    uint16_t mode_word;
    uint8_t sen_num_sel, sen_num_bit;
    uint8_t* sen_bit_loc;
    uint8_t res_num_sel;
    float* res_sel_array;
    float resolution_value;
    /* One entry per resolution index. With {4, 2} and two modules a line has 8 pixels at index 0
       and 4 at index 1. */
    uint16_t* pixels_per_module_array;
    uint16_t pixels_per_module, pixels_per_array;
    uint8_t res_num_bit;
    uint8_t* res_bit_loc;
    uint8_t dir_num_sel, dir_num_bit;
    uint8_t* dir_bit_loc;
    uint16_t bytes_per_adc_write;
    uint32_t sample_stride, adc_writes_per_line, bytes_per_line;
    uint8_t num_adc_branch;
    uint8_t *adc_per_branch, *adc_r1, *adc_r2, *adc_r3, *adc_r9, *adc_r0;
    uint8_t num_adcs;
    uint8_t* adc_addr;
    uint16_t* adc_bytes_shift;
    /* An ADC has three channels, so this list and modules_per_channel hold 3 x num_adcs entries. */
    uint16_t* channel_offset;
    uint8_t* modules_per_channel;
    uint16_t modules_per_array;
    uint32_t* module_jump;
    uint8_t decode_algorithm;
    uint16_t bytes_offset;
    uint8_t ln_cnt_offset[2];
    uint16_t num_mp;
    uint16_t* mp_a;
    uint16_t num_itpl;
    /* Pixel itpl_p[i] is replaced by the sum of pixels itpl_l[i] and itpl_r[i], weighted by
       itpl_wl[i] and itpl_wr[i]. */
    uint16_t *itpl_p, *itpl_l, *itpl_r;
    double *itpl_wl, *itpl_wr;
} fenwyn_t;

/* Context, configuration file and interface binding. */
FENWYN_API fenwyn_t* fenwyn_init(const char* path);
FENWYN_API fenwyn_t* fenwyn_init_err(const char* path, int32_t* error);
FENWYN_API uint8_t fenwyn_set_intf_path(fenwyn_t* fenwyn_p, const char* intf_path);
/* Can be called again on the same context to read its file anew; if that reading fails, the former
   settings stay whole. */
FENWYN_API uint8_t fenwyn_config(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_save_config_file(fenwyn_t* fenwyn_p, const char* path);
FENWYN_API uint8_t fenwyn_save_config_file_mode(fenwyn_t* fenwyn_p, const char* path,
                                                const char* mode);
/* The two texts are the caller's, released with free(). */
FENWYN_API char* fenwyn_get_info(fenwyn_t* fenwyn_p);
FENWYN_API char* fenwyn_get_last_error_message(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_close(fenwyn_t* fenwyn_p);

/* Camera registers and settings. */
FENWYN_API uint8_t fenwyn_serial_write(fenwyn_t* fenwyn_p, uint8_t module, uint8_t reg,
                                       uint8_t value);
/* The reply buffer holds at least 11 bytes, zero-filled by the caller. */
FENWYN_API uint8_t fenwyn_serial_read(fenwyn_t* fenwyn_p, uint8_t module, uint8_t reg,
                                      char* reply);
FENWYN_API uint8_t fenwyn_set_single_reg(fenwyn_t* fenwyn_p, uint8_t module, uint8_t reg,
                                         uint8_t value);
/* Halves the value until it rounds to at most 255, with the exponent capped at 16. 1000 gives 250
   and 2; 511 gives 128 and 2, since 255.5 rounds to 256; 100000000 saturates at 255 and 16. */
FENWYN_API void fenwyn_man_exp_ized(uint32_t value, uint8_t* mantissa, uint8_t* exponent);
FENWYN_API uint8_t fenwyn_set_rst_time(fenwyn_t* fenwyn_p, uint8_t mantissa, uint8_t exponent);
/* Refused when reset plus integration would be shorter than the read-out (delay plus pulse).
   fenwyn_set_Tint lengthens such a time instead. */
FENWYN_API uint8_t fenwyn_set_int_time(fenwyn_t* fenwyn_p, uint8_t mantissa, uint8_t exponent);
FENWYN_API float fenwyn_get_rst_time(fenwyn_t* fenwyn_p);
FENWYN_API float fenwyn_get_int_time(fenwyn_t* fenwyn_p);
FENWYN_API float fenwyn_get_Tint(fenwyn_t* fenwyn_p);
FENWYN_API float fenwyn_get_rden_delay(fenwyn_t* fenwyn_p);
FENWYN_API float fenwyn_get_rden_pulse(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_set_Tint(fenwyn_t* fenwyn_p, float seconds);
FENWYN_API uint8_t fenwyn_set_LineRate(fenwyn_t* fenwyn_p, float rate);
FENWYN_API float fenwyn_get_LineRate(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_set_pixel_clk(fenwyn_t* fenwyn_p, float hertz);
FENWYN_API float fenwyn_get_pixel_clk(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_set_sensitivity(fenwyn_t* fenwyn_p, uint8_t index);
FENWYN_API uint8_t fenwyn_set_resolution(fenwyn_t* fenwyn_p, uint8_t index);
FENWYN_API uint8_t fenwyn_set_direction(fenwyn_t* fenwyn_p, uint8_t index);
FENWYN_API uint8_t fenwyn_get_sensitivity(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_resolution(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_direction(fenwyn_t* fenwyn_p);
FENWYN_API float fenwyn_get_resolution_value(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_set_posenc(fenwyn_t* fenwyn_p, uint8_t value);
FENWYN_API uint8_t fenwyn_get_posenc(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_adc_r1(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_adc_r2(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_adc_r3(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_adc_offset(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_adc_gain(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_reset_system(fenwyn_t* fenwyn_p);

/* Line acquisition and pixel mapping. */
FENWYN_API uint8_t fenwyn_start(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_flush_buffer(fenwyn_t* fenwyn_p);
FENWYN_API uint8_t fenwyn_get_line_timestamp(fenwyn_t* fenwyn_p, uint16_t* PixelsData,
                                             uint16_t* stamp);
FENWYN_API uint8_t fenwyn_get_line(fenwyn_t* fenwyn_p, uint16_t* PixelsData);
FENWYN_API uint8_t fenwyn_stop(fenwyn_t* fenwyn_p);
/* Reads a byte of the line last fetched. It gives 0 past the line's end or when there is no
   current line, so 0 alone does not tell a dark byte from a refusal. */
FENWYN_API uint8_t fenwyn_read_byte_raw(fenwyn_t* fenwyn_p, uint32_t position);
FENWYN_API uint8_t fenwyn_set_bytes_offset(fenwyn_t* fenwyn_p, uint16_t offset);
FENWYN_API uint16_t fenwyn_get_pixels_per_array(fenwyn_t* fenwyn_p);
FENWYN_API uint16_t fenwyn_get_pixels_per_module(fenwyn_t* fenwyn_p);
FENWYN_API uint16_t fenwyn_get_modules_per_array(fenwyn_t* fenwyn_p);

#ifdef __cplusplus
}
#endif
