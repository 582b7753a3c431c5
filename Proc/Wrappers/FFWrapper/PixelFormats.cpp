#include "Proc/Wrappers/FFWrapper/PixelFormats.h"

const AVPixFmtDescriptor* GetPixelFormatDescription(AVPixelFormat fmt)
{
    return av_pix_fmt_desc_get(fmt);
}
