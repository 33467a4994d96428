/* The script wrapper runtime: named ARM 2.0 transactions kept per calling
 * thread, for callers that cannot hold ARM handles. Results are the
 * thread's status after the call, -1 after an unexpected error. */
#ifndef DRAVO32_H
#define DRAVO32_H

#ifdef __cplusplus
extern "C" {
#endif

int arm_complete_trans_instance_rt(int response_time_ms);
/* The top transaction's correlator as hexadecimal text into *text, which
 * holds at least 331 bytes; a null *text gets memory the caller frees. */
void arm_copy_correlator_hex_rt(char **text);
int arm_get_status_rt(void);
void arm_set_app_name_rt(const char *app_name);
void arm_set_name_rt(const char *name);
int arm_start_rt(void);
int arm_start_using_name_rt(const char *name);
int arm_start_with_name_rt(const char *name, const char *description);
int arm_start_with_parent_rt(const char *parent_name, const char *name, const char *description);
int arm_stop_all_with_status_rt(int status);
int arm_stop_failed_rt(void);
int arm_stop_rt(void);
int arm_stop_with_name_rt(const char *name, int status);
int arm_stop_with_status_rt(int status);

#ifdef __cplusplus
}
#endif

#endif
