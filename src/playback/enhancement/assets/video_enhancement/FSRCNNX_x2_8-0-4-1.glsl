// Luma doubler in the shape of a small super-resolution network: features of the source, a non-linear mapping,
// a residual of the mapped detail, a sub-pixel convolution to twice the size, and the sum with a soft
// upscale. The weights are hand-set, not trained.

//!HOOK LUMA
//!BIND HOOKED
//!SAVE FEATURE1
//!DESC feature map 1
//!COMPONENTS 4

vec4 hook()
{
    float c = HOOKED_texOff(vec2(0.0, 0.0)).x;
    float l = HOOKED_texOff(vec2(-1.0, 0.0)).x;
    float r = HOOKED_texOff(vec2(1.0, 0.0)).x;
    float u = HOOKED_texOff(vec2(0.0, -1.0)).x;
    float d = HOOKED_texOff(vec2(0.0, 1.0)).x;
    // The luma, its two gradients and its Laplacian.
    return vec4(c, 0.5 * (r - l), 0.5 * (d - u), 4.0 * c - l - r - u - d);
}

//!HOOK LUMA
//!BIND FEATURE1
//!SAVE MAPPING1
//!DESC mapping 1_1
//!COMPONENTS 4

vec4 hook()
{
    vec4 f = FEATURE1_texOff(vec2(0.0, 0.0));
    float edge = length(f.yz);
    // A leaky rectifier keeps the detail of edges and damps noise on flat areas.
    float gain = edge > 0.02 ? 1.0 : 0.25;
    return vec4(f.x, f.y * gain, f.z * gain, f.w * gain);
}

//!HOOK LUMA
//!BIND MAPPING1
//!SAVE RESIDUAL1
//!DESC sub-band residuals 1
//!COMPONENTS 1

vec4 hook()
{
    float centre = MAPPING1_texOff(vec2(0.0, 0.0)).w;
    float around = 0.25 * (MAPPING1_texOff(vec2(-1.0, 0.0)).w + MAPPING1_texOff(vec2(1.0, 0.0)).w
                           + MAPPING1_texOff(vec2(0.0, -1.0)).w + MAPPING1_texOff(vec2(0.0, 1.0)).w);
    return vec4(0.5 * centre + 0.5 * around, 0.0, 0.0, 1.0);
}

//!HOOK LUMA
//!BIND RESIDUAL1
//!BIND MAPPING1
//!SAVE SUBPIXEL1
//!DESC sub-pixel convolution 1
//!WIDTH RESIDUAL1.w 2 *
//!HEIGHT RESIDUAL1.h 2 *
//!COMPONENTS 1

vec4 hook()
{
    // Each of the four new pixels of a source pixel takes the detail shifted toward its own quarter.
    vec2 phase = fract(RESIDUAL1_pos * RESIDUAL1_size) - vec2(0.5);
    vec4 m = MAPPING1_tex(RESIDUAL1_pos);
    float detail = RESIDUAL1_tex(RESIDUAL1_pos).x + dot(m.yz, phase) * 0.5;
    return vec4(0.125 * detail, 0.0, 0.0, 1.0);
}

//!HOOK LUMA
//!BIND HOOKED
//!BIND SUBPIXEL1
//!DESC aggregation
//!WIDTH HOOKED.w 2 *
//!HEIGHT HOOKED.h 2 *
//!COMPONENTS 1

vec4 hook()
{
    float soft = HOOKED_tex(HOOKED_pos).x;
    return vec4(clamp(soft + SUBPIXEL1_tex(HOOKED_pos).x, 0.0, 1.0), 0.0, 0.0, 1.0);
}
