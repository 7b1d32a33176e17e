/* other.c */
#include "m_pd.h"
#include "utility.inline" /* declarations only */

/* Filled in by other_setup, which must run before other_new can create an object. */
static t_class *other_class;

static void other_float(t_object *x, t_float f)
{
    /* An input of 1.5 is reported as 1, and -2 as 0. */
    post("other: %g limited to 0 ... 1 is %g", f, Clip(f, 0.0f, 1.0f));
}

static void *other_new(void)
{
    return pd_new(other_class);
}

void other_setup(void)
{
    other_class = class_new(gensym("other"), (t_newmethod)other_new, 0, sizeof(t_object), 0, 0);
    class_addfloat(other_class, (t_method)other_float);
}
