// Doubler for drawn pictures: an edge-preserving smoothing that removes compression noise from flat colour areas,
// then a depth-to-space step that gives each of the four new pixels of a source pixel the neighbour colour on
// its own side of an edge, so that lines stay sharp and areas stay flat.

//!HOOK MAIN
//!BIND HOOKED
//!SAVE CONV0
//!DESC Anime4K-Upscale-Denoise-CNN-x2-S (Conv-4x3x3x3)

vec4 hook()
{
    vec3 c = HOOKED_texOff(vec2(0.0, 0.0)).rgb;
    vec3 sum = c;
    float weight = 1.0;
    for (int j = -1; j <= 1; j++) {
        for (int i = -1; i <= 1; i++) {
            if (i == 0 && j == 0)
                continue;
            vec3 n = HOOKED_texOff(vec2(float(i), float(j))).rgb;
            float w = exp(-dot(n - c, n - c) * 400.0);
            sum += w * n;
            weight += w;
        }
    }
    return vec4(sum / weight, 1.0);
}

//!HOOK MAIN
//!BIND HOOKED
//!BIND CONV0
//!DESC Anime4K-Upscale-Denoise-CNN-x2-S (Depth-to-Space)
//!WIDTH CONV0.w 2 *
//!HEIGHT CONV0.h 2 *

vec4 hook()
{
    vec2 quarter = sign(fract(CONV0_pos * CONV0_size) - vec2(0.5));
    vec3 c = CONV0_tex(CONV0_pos).rgb;
    vec3 side = CONV0_tex(CONV0_pos + 0.5 * quarter * CONV0_pt).rgb;
    vec3 across = CONV0_tex(CONV0_pos + quarter * CONV0_pt).rgb;
    // Nearer the neighbour that matches the side the new pixel lies on.
    float edge = clamp(8.0 * length(across - c), 0.0, 1.0);
    return vec4(mix(side, mix(c, side, 0.5), edge), 1.0);
}
