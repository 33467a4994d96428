/* A management program built against an installed tree with the public
 * headers alone: policy_app <policy id> <transaction name> adds an edge
 * policy that measures the transaction and a threshold over it. Exits 1 when
 * the engine refuses either. The ARM headers compile beside it, their null
 * forms serving input and output parameters alike. */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <arm.h>
#include <arm4.h>
#include <zmrapi.h>
#include <zmrevents.h>

static int null_forms_are_plain_null_pointers(void)
{
    const arm_buffer4_t* in_buffer = ARM_BUF4_NONE;
    arm_buffer4_t* out_buffer = ARM_BUF4_NONE;
    const arm_id_t* in_id = ARM_ID_NONE;
    arm_id_t* out_id = ARM_ID_NONE;
    const arm_correlator_t* parent = ARM_CORR_NONE;
    arm_correlator_t* current = ARM_CORR_NONE;
    const arm_char_t* in_text = ARM_STRING_NONE;
    arm_char_t* out_text = ARM_STRING_NONE;
    return in_buffer == NULL && out_buffer == NULL && in_id == NULL && out_id == NULL && parent == NULL &&
           current == NULL && in_text == NULL && out_text == NULL;
}

int main(int argc, char** argv)
{
    TTransactionPattern pattern;
    TMonitorSettings settings;
    int32_t policy, threshold;
    const int id = argc > 1 ? atoi(argv[1]) : 6;
    const char* name = argc > 2 ? argv[2] : "installed";
    if (!null_forms_are_plain_null_pointers() || sizeof pattern != 5444 || sizeof settings != 44 ||
        sizeof(TThresholdDefinition) != 5464 || sizeof(TThresholdIdentity) != 32 ||
        sizeof(TThresholdViolationState) != 36 || strlen(name) >= sizeof pattern.pszTrans) {
        fprintf(stderr, "the records are not laid out as the engine reads them\n");
        return 1;
    }
    memset(&pattern, 0, sizeof pattern);
    memset(&settings, 0, sizeof settings);
    pattern.lPolicyID = id;
    pattern.lPatternID = id * 10;
    pattern.lRootPatternID = id * 10;
    strcpy(pattern.pszUser, ".*");
    strcpy(pattern.pszHost, ".*");
    strcpy(pattern.pszApp, ".*");
    strcpy(pattern.pszTrans, name);
    settings.percentSampleRate = 100;
    settings.daysOfWeekToMeasure = 0x7F;
    settings.endDateTime = INT_MAX;
    settings.controlFlags = ZMR_MONITOR_NO_AGGREGATE_BY_PATTERN;
    policy = zmr_add_edge_policy(&pattern, &settings);
    threshold = zmr_add_threshold(0, 60000, 5, 0, &pattern, ZMR_THRESHOLD_MAX | ZMR_THRESHOLD_RC);
    printf("policy %d, threshold %d\n", (int)policy, (int)threshold);
    return policy == 1 && threshold == 1 ? 0 : 1;
}
