#!/usr/bin/python3
"""Fits the four coefficient tables of BesselI0 (source/source/utility.inline).

Run from anywhere, with Debian's python3-numpy, python3-scipy and python3-mpmath:

    /usr/bin/python3 tools/fit_bessel_i0.py            # about three minutes
    /usr/bin/python3 tools/fit_bessel_i0.py --search   # also repeats the search for the small range's
                                                       # pattern of roots (about four minutes more)

It prints the tables as C initialisers and the errors it measures. The build never runs it.

What is fitted. BesselI0 computes, with every step a float32 operation:
    |x| < 15:  P(s) / Q(225 - s),              s = x * x
    |x| >= 15: expf(a) * P2(t) / (Q2(t) * sqrtf(a)),  a = |x|, t = 1 - 15 / a (double, rounded once)
where each polynomial is Polynomial's product form c[n] * (y + c[n-1]) * ... * (y + c[0]), degrees 13, 4,
4 and 5. The form only admits real roots (-c[i] in the polynomial's own variable), and that, not the
degree, is what limits the small range: the best real-root rational there is about 1.412e-5 in exact
arithmetic, where complex roots would allow an error smaller by orders of magnitude.

How, in four steps:
 1. Small range, exact arithmetic. The relative error is handled as log P - log Q - log I0, a sum of
    log|y + c| terms, and minimised in the Chebyshev sense (max over a dense grid in s) by sequential
    linear programming: linearise, solve an LP for the step inside a trust region, accept it if the
    maximum error falls. The error at s = 0 is held at zero, so that BesselI0(0) can be 1. The pattern
    of the optimum was found by a random multistart over root patterns (--search): zeros of the
    numerator near s = -5.78, -31.0, -66.3, nine together near -347.5 and one beyond the range near
    +484; the four denominator roots together near s = +686.6. Splitting either cluster gains nothing.
 2. Small range, float32. The tables are rounded to float32 one entry at a time, each time re-fitting
    the entries still free, so that the rounding costs almost nothing in exact arithmetic. Then the
    tables are evaluated exactly as the C code does (numpy.float32 for every operation), and the
    rounding noise of that evaluation is measured as a function of s. The fit is repeated with half
    of that noise envelope added to the error being minimised, which lowers the exact error where the
    noise is largest, and rounded again. The numerator's top entry is a power of two; the
    denominator's top entry is chosen among its float32 neighbours (nudging one numerator entry by
    up to 3 ulps where needed) so that BesselI0(0) is exactly 1 with the smallest maximum error.
 3. Large range, exact arithmetic. With real roots only, the best (4,5) fit of I0(x) sqrt(x) e^-x in t
    is no better than a (1,2) one (both about 5e-9, under 0.1 float ulp): further real roots end up
    cancelling each other or running off to infinity. So the tables hold one numerator root and two
    denominator roots, and the remaining entries are 2^24: for 0 <= t <= 1, t + 2^24 rounds to 2^24
    exactly, so those factors are exact powers of two and cost no rounding at all.
 4. Large range, float32. The three roots and the scale are moved by a few ulps, a coordinate search
    that evaluates every float32 in [15, 88.7] exactly as the C code does, with expf emulated as the
    correctly rounded exponential (double exp, with mpmath where the double lies near a float32
    rounding boundary), keeping the tables with the smallest worst error in float ulps.

The reference is scipy.special.i0 / i0e in double precision, checked against mpmath at sample points.
The C++ test (tests/unit/bessel_test.cpp) measures the shipped function with the platform's expf.
"""

import sys
import time

import mpmath
import numpy as np
import scipy.optimize as so
import scipy.special as sp

f32 = np.float32
S_END = 225.0  # s = x * x at the end of the small range
DUMMY = 2.0 ** 24  # t + 2^24 rounds to 2^24 for 0 <= t <= 1
A_END = 88.7  # above about 88.72 expf overflows
T_END = 1.0 - 15.0 / A_END


# ---- The float32 steps, exactly as the C code performs them -------------------------------------------

def polynomial(c, y):
    """Polynomial's product form: v = c[n]; v = v * (y + c[i]) for i = n-1 .. 0, all in float32."""
    c = np.asarray(c, dtype=f32)
    v = np.full_like(y, c[-1])
    for i in range(len(c) - 2, -1, -1):
        v = v * (y + c[i])
    return v


def small_branch(x, num, den):
    s = x * x
    return polynomial(num, s) / polynomial(den, f32(225) - s)


def expf_correctly_rounded(a):
    a = np.asarray(a, dtype=f32)
    d = np.exp(a.astype(np.float64))
    f = d.astype(f32)
    # The float32 rounding of the double can differ from the correctly rounded result only where the
    # double lies within a few of its own ulps of a float32 midpoint: decide those with mpmath.
    fd = f.astype(np.float64)
    lo = np.nextafter(f, f32(-np.inf)).astype(np.float64)
    hi = np.nextafter(f, f32(np.inf)).astype(np.float64)
    tol = 8 * np.spacing(d)
    near = (np.abs(d - (fd + lo) / 2) <= tol) | (np.abs(d - (fd + hi) / 2) <= tol)
    for i in np.flatnonzero(near):
        with mpmath.workdps(60):
            v = mpmath.exp(mpmath.mpf(float(a[i])))
            f[i] = min((lo[i], fd[i], hi[i]), key=lambda c: abs(v - mpmath.mpf(c)))
    return f


def large_branch(a, num, den):
    t = (1.0 - 15.0 / a.astype(np.float64)).astype(f32)  # the one double step, rounded once
    m = expf_correctly_rounded(a) * polynomial(num, t)
    d = polynomial(den, t) * np.sqrt(a)
    return m / d


def reference(x):
    x = np.asarray(x, dtype=np.float64)
    return sp.i0e(x) * np.exp(x)


def ulp_error(got, ref):
    ulp = 2.0 ** (np.floor(np.log2(ref)) - 23)
    return np.abs(got.astype(np.float64) - ref) / ulp


def floats_between(lo, hi, step=1):
    """Every step-th float32 from lo to hi, both included."""
    b0 = np.array([lo], f32).view(np.uint32)[0]
    b1 = np.array([hi], f32).view(np.uint32)[0]
    return np.arange(b0, b1 + 1, step, dtype=np.uint32).view(f32)


def nudge(v, k):
    """v moved by k float32 ulps."""
    v = f32(v)
    for _ in range(abs(k)):
        v = np.nextafter(v, f32(np.inf) if k > 0 else f32(-np.inf))
    return v


# ---- Sequential linear programming for a minimax fit of a sum of logarithms ---------------------------

def slp(err, jac, p, bounds_of, iters, tr=1.0, eq=None, tr_max=4.0):
    """Minimises max |err(p)| over the grid: err and jac give the error vector and its Jacobian,
    bounds_of(p, tr) the box for the step, eq (optional) a pair (e0(p), j0(p)) held at zero."""
    e = err(p)
    cur = np.abs(e).max()
    n = len(p)
    for _ in range(iters):
        # The LP is posed in units of the current maximum error, far above the solver's tolerances.
        J = jac(p) / cur
        N = len(e)
        c = np.zeros(n + 1)
        c[-1] = 1
        A = np.vstack([np.hstack([J, -np.ones((N, 1))]), np.hstack([-J, -np.ones((N, 1))])])
        b = np.concatenate([-e, e]) / cur
        A_eq = b_eq = None
        if eq is not None:
            A_eq = np.hstack([eq[1](p) / cur, [[0.0]]])
            b_eq = -eq[0](p) / cur
        r = so.linprog(c, A_ub=A, b_ub=b, A_eq=A_eq, b_eq=b_eq, bounds=bounds_of(p, tr) + [(0, None)],
                       method="highs")
        if r.status != 0:
            tr *= 0.5
            continue
        q = p + r.x[:n]
        qe = err(q)
        if np.abs(qe).max() < cur:
            p, e, cur = q, qe, np.abs(qe).max()
            tr = min(2 * tr, tr_max)
        else:
            tr *= 0.5
        if tr < 1e-9:
            break
    return p, cur


def chebyshev_grid(n, end):
    k = np.arange(n)
    return end * (1 - np.cos(np.pi * k / (n - 1))) / 2


# ---- Small range ---------------------------------------------------------------------------------------

# Parameters: [log K, c[0..12] of the numerator, d[0..3] of the denominator]; the model is
# K * prod(s + c) / prod(225 - s + d), the tables' top entries carrying K.
SMALL_START = np.array([-42.09] + [-483.9, 5.781, 30.98, 66.27] + [347.5] * 9 + [461.6] * 4)


class SmallFit:
    def __init__(self, n):
        self.s = chebyshev_grid(n, S_END)
        self.lf = np.log(sp.i0(np.sqrt(self.s)))
        self.envelope = np.zeros(n)

    @staticmethod
    def log_error(p, s, lf):
        return (p[0] + np.log(np.abs(s[:, None] + p[1:14])).sum(1)
                - np.log(np.abs(S_END - s[:, None] + p[14:18])).sum(1) - lf)

    @staticmethod
    def jacobian(p, s):
        return np.hstack([np.ones((len(s), 1)), 1 / (s[:, None] + p[1:14]),
                          -1 / (S_END - s[:, None] + p[14:18])])

    def fit(self, p, free, iters):
        """Minimises max(|error| + envelope) over the grid, the entries where free is 0 held, the
        error at s = 0 held at zero. |e| + env is the larger of |e + env| and |e - env|."""
        zero = np.zeros(1)
        env = self.envelope

        def err(q):
            e = self.log_error(q, self.s, self.lf)
            return np.concatenate([e + env, e - env])

        def jac(q):
            J = self.jacobian(q, self.s) * free
            return np.vstack([J, J])

        def bounds_of(q, tr):  # steps of at most tr percent of each free entry; log K unbounded
            return [(None, None)] + [(-tr * 1e-2 * abs(v), tr * 1e-2 * abs(v)) if f else (0, 0)
                                     for v, f in zip(q[1:], free[1:])]

        eq = (lambda q: self.log_error(q, zero, zero), lambda q: self.jacobian(q, zero) * free)
        return slp(err, jac, p, bounds_of, iters, eq=eq)

    def round_entries(self, p, iters=100):
        """Rounds the entries to float32 one at a time, re-fitting the free ones after each."""
        free = np.ones(len(p))
        order = [13, 1, 2, 3, 4, 14, 15, 16, 17, 12, 5, 6, 7, 8, 9, 10, 11]
        cur = None
        for i in order:
            p = p.copy()
            p[i] = float(f32(p[i]))
            free[i] = 0
            p, cur = self.fit(p, free, iters)
        return p, cur


def small_tables(p, num_top=-2.0 ** -60):
    """Float32 tables for the parameters p: the numerator's top entry a power of two (the numerator
    has one negative factor, s - 484, so it is negative), the denominator's top entry the scale."""
    c, d = p[1:14], p[14:18]
    sign = np.prod(np.sign(100 + c)) * np.prod(np.sign(S_END - 100 + d))
    den_top = num_top * sign / np.exp(p[0])
    return np.array(list(c) + [num_top], f32), np.array(list(d) + [den_top], f32)


def at_zero(num, den):
    return float(small_branch(np.zeros(1, f32), num, den)[0])


def small_grid(n, offset):
    return ((np.arange(n) + offset) * (15.0 / n)).astype(f32)


def small_max_error(num, den, x, ref=None):
    ref = reference(x) if ref is None else ref
    return np.abs(small_branch(x, num, den).astype(np.float64) / ref - 1).max()


def noise_envelope(num, den, fit):
    """Max |float32 result - exact result with the same tables| / I0, by bins of s, on fit's grid."""
    x = small_grid(1 << 22, 0.37)
    xd = x.astype(np.float64)
    s = xd * xd
    ref = reference(x)

    def exact(c, y):
        c = c.astype(np.float64)
        v = np.full_like(y, c[-1])
        for i in range(len(c) - 2, -1, -1):
            v = v * (y + c[i])
        return v
    noise = small_branch(x, num, den).astype(np.float64) / ref - exact(num, s) / exact(den, S_END - s) / ref
    bins = 90
    index = np.minimum((s / S_END * bins).astype(int), bins - 1)
    env = np.array([np.abs(noise[index == b]).max() for b in range(bins)])
    env = np.maximum(env, np.maximum(np.roll(env, 1), np.roll(env, -1)))  # and the neighbours' max
    centres = (np.arange(bins) + 0.5) * S_END / bins
    return np.interp(fit.s, centres, env)


def choose_small_scale(num, den, x, ref):
    """The denominator top entry near den[-1] for which BesselI0(0) is exactly 1, with the smallest
    maximum error on x; trying numerator entries moved by up to 3 ulps too. None if there is none."""
    best = None
    for i, k in [(None, 0)] + [(i, k) for i in range(13) for k in (-3, -2, -1, 1, 2, 3)]:
        n2 = num.copy()
        if i is not None:
            n2[i] = nudge(n2[i], k)
        for j in range(-80, 81):
            d2 = den.copy()
            d2[-1] = nudge(den[-1], j)
            if at_zero(n2, d2) != 1.0:
                continue
            e = small_max_error(n2, d2, x, ref)
            if best is None or e < best[0]:
                best = (e, n2, d2)
    return best


def fit_small():
    fit = SmallFit(1200)
    p, cur = fit.fit(SMALL_START.copy(), np.ones(18), 400)
    print("small range, exact arithmetic: max relative error %.5e" % cur, flush=True)
    p_exact = p
    p, cur = fit.round_entries(p_exact)
    num, den = small_tables(p)
    fit.envelope = 0.5 * noise_envelope(num, den, fit)
    p, cur = fit.fit(p_exact.copy(), np.ones(18), 300)
    p, cur = fit.round_entries(p)
    num, den = small_tables(p)
    x = small_grid(1 << 19, 0.5)
    e, num, den = choose_small_scale(num, den, x, reference(x))
    print("small range, float32: max relative error %.5e on the search grid" % e, flush=True)
    return num, den


# ---- Large range ---------------------------------------------------------------------------------------

def fit_large_roots():
    """The (1,2) real-root fit of f(t) = I0(x) sqrt(x) e^-x, x = 15 / (1 - t), on [0, T_END]: returns
    the numerator root, the two denominator roots and the scale K (f = K (t - z) / ((t - p1)(t - p2)))."""
    t = chebyshev_grid(2000, T_END)
    x = 15 / (1 - t)
    lf = np.log(sp.i0e(x) * np.sqrt(x))
    w = np.array([1.0, -1.0, -1.0])

    def roots(u):  # all three below the range, at -e^u
        return -np.exp(u)

    def err(q):
        return q[0] + np.log(np.abs(t[:, None] - roots(q[1:]))) @ w - lf

    def jac(q):
        D = np.exp(q[1:]) / np.abs(t[:, None] - roots(q[1:]))
        return np.hstack([np.ones((len(t), 1)), D * w])

    def bounds_of(q, tr):
        return [(None, None)] + [(-tr * 0.1, tr * 0.1)] * 3

    q = np.array([0.0, np.log(11.9), np.log(11.37), np.log(198.8)])
    e = err(q)
    q[0] -= (e.max() + e.min()) / 2
    q, cur = slp(err, jac, q, bounds_of, 400)
    print("large range, exact arithmetic: max relative error %.3e" % cur, flush=True)
    r = roots(q[1:])
    return r[0], r[1], r[2], np.exp(q[0])


def large_tables(z, p1, p2, scale, num_top_exp=None):
    """Numerator [-z, 2^24, 2^24, 2^24, top], denominator [-p2, -p1, 2^24, 2^24, 2^24, top]: the
    denominator's top entry sets q to about 1 at t = 0.4 (so that expf(a) * p never overflows while
    expf(a) is finite); the numerator's is a power of two, so that its whole product is exact but for
    the one addition."""
    den_top = 1 / (DUMMY ** 3 * (0.4 - p1) * (0.4 - p2))
    num_top = 2.0 ** np.round(np.log2(scale * den_top))
    den_top = num_top / scale
    num = np.array([-z, DUMMY, DUMMY, DUMMY, num_top], f32)
    den = np.array([-p2, -p1, DUMMY, DUMMY, DUMMY, den_top], f32)
    return num, den


def large_worst(num, den, a, ref):
    u = ulp_error(large_branch(a, num, den), ref)
    return u.max(), int((u > 5).sum())


def fit_large():
    z, p1, p2, scale = fit_large_roots()
    num, den = large_tables(z, p1, p2, scale)
    a = floats_between(15.0, A_END)
    ref = reference(a)
    cur = large_worst(num, den, a, ref)
    print("large range, float32 as rounded: worst %.3f ulp" % cur[0], flush=True)
    # Coordinate search over the three roots and the scale, a few ulps at a time, on every float.
    entries = [(0, 0), (1, 0), (1, 1), (1, 5)]  # (table, index): numerator root, denominator roots, scale
    for _ in range(3):
        improved = False
        for table, i in entries:
            for k in (-2, -1, 1, 2):
                n2, d2 = num.copy(), den.copy()
                target = n2 if table == 0 else d2
                target[i] = nudge(target[i], k)
                w = large_worst(n2, d2, a, ref)
                if w < cur:
                    num, den, cur, improved = n2, d2, w, True
        if not improved:
            break
    print("large range, float32 after the search: worst %.3f ulp" % cur[0], flush=True)
    return num, den


# ---- Search for the small range's pattern of roots (--search) -------------------------------------------

def search_small_pattern(trials=200, seed=2):
    """Random multistart over patterns: clusters of numerator zeros and denominator roots (multiplicity,
    side of the range), each fitted by SLP on the cluster positions; clusters of one kind that meet are
    merged and the fit repeated. Prints the best patterns."""
    rng = np.random.default_rng(seed)
    s = chebyshev_grid(300, S_END)
    lf = np.log(sp.i0(np.sqrt(s)))
    found = []
    for trial in range(trials):
        kz = rng.integers(4, 14)
        zeros = compose(13, kz, rng)
        zero_side = np.where(rng.random(kz) < 0.15, 1, -1)
        kp = rng.integers(1, 5)
        poles = compose(4, kp, rng)
        pole_side = np.where(rng.random(kp) < 0.5, 1, -1)
        mult = np.concatenate([zeros, -poles]).astype(float)
        side = np.concatenate([zero_side, pole_side])
        u = np.concatenate([rng.uniform(np.log(3), np.log(3e4), kz), rng.uniform(np.log(10), np.log(3e4), kp)])
        q, cur = fit_pattern(mult, side, np.concatenate([[0.0], u]), s, lf)
        mult, side, q = merge_clusters(mult, side, q)
        q, cur = fit_pattern(mult, side, q, s, lf)
        found.append((cur, mult.astype(int).tolist(), np.round(pattern_roots(side, q[1:]), 2).tolist()))
    found.sort(key=lambda f: f[0])
    print("best patterns (max relative error, multiplicities (negative: denominator), roots in s):")
    for f in found[:5]:
        print("  %.4e %s %s" % f)


def pattern_roots(side, u):
    """side -1: s = -e^u, below the range; side +1: s = 225 + e^u, above it."""
    return np.where(side < 0, -np.exp(u), S_END + np.exp(u))


def fit_pattern(mult, side, q, s, lf):
    zero = np.zeros(1)

    def err(q, s=s, lf=lf):
        return q[0] + np.log(np.abs(s[:, None] - pattern_roots(side, q[1:]))) @ mult - lf

    def jac(q, s=s):
        D = np.exp(q[1:]) / np.abs(s[:, None] - pattern_roots(side, q[1:]))
        return np.hstack([np.ones((len(s), 1)), D * mult])

    def bounds_of(q, tr):
        return [(None, None)] + [(-tr, tr)] * (len(q) - 1)

    q = q.copy()
    q[0] -= err(q, zero, zero)[0]
    return slp(err, jac, q, bounds_of, 150, tr=0.3, tr_max=1.0,
               eq=(lambda q: err(q, zero, zero), lambda q: jac(q, zero)))


def merge_clusters(mult, side, q, tol=2e-3):
    mult, side, u = list(mult), list(side), list(q[1:])
    merged = True
    while merged:
        merged = False
        for i in range(len(u)):
            for j in range(i + 1, len(u)):
                if side[i] == side[j] and np.sign(mult[i]) == np.sign(mult[j]) and abs(u[i] - u[j]) < tol:
                    u[i] = (u[i] * abs(mult[i]) + u[j] * abs(mult[j])) / (abs(mult[i]) + abs(mult[j]))
                    mult[i] += mult[j]
                    del mult[j], side[j], u[j]
                    merged = True
                    break
            if merged:
                break
    return np.array(mult), np.array(side), np.concatenate([[q[0]], u])


def compose(n, k, rng):
    cuts = np.sort(rng.choice(np.arange(1, n), k - 1, replace=False)) if k > 1 else []
    return np.diff(np.concatenate([[0], cuts, [n]]))


# ---- Checks and output -----------------------------------------------------------------------------------

def check_reference():
    x = np.concatenate([np.linspace(0, 15, 151), np.linspace(15, A_END, 200)])
    with mpmath.workdps(40):
        exact = np.array([float(mpmath.besseli(0, mpmath.mpf(float(v)))) for v in x])
    return np.abs(reference(x) / exact - 1).max()


def report(num, den, lnum, lden):
    print("reference: scipy i0 against mpmath, max relative difference %.2e" % check_reference())
    worst = 0.0
    for lo, hi in ((1.0, 2.0), (2.0, 4.0), (4.0, 8.0), (8.0, np.nextafter(f32(15), f32(0)))):
        x = floats_between(lo, hi)
        worst = max(worst, small_max_error(num, den, x))
    x = floats_between(2.0 ** -20, 1.0, 97)
    worst = max(worst, small_max_error(num, den, x))
    print("small range: max relative error %.5e (every float in [1, 15), every 97th in [2^-20, 1))" % worst)
    print("small range: BesselI0(0) = %r" % at_zero(num, den))
    a = floats_between(15.0, A_END)
    w = large_worst(lnum, lden, a, reference(a))
    print("large range: worst %.3f ulp (every float in [15, 88.7]; expf correctly rounded)" % w[0])
    below = np.nextafter(f32(15), f32(0))
    v_below = float(small_branch(np.array([below], f32), num, den)[0])
    v_at = float(large_branch(np.array([15.0], f32), lnum, lden)[0])
    print("step at 15: BesselI0(15) / BesselI0(15 - ulp) - 1 = %.3e (I0 itself: %.3e)"
          % (v_at / v_below - 1, float(reference(np.array([15.0]))[0] / reference(np.array([below]))[0]) - 1))
    for name, table in (("small-argument numerator", num), ("small-argument denominator", den),
                        ("large-argument numerator", lnum), ("large-argument denominator", lden)):
        print("%s:\n    %s" % (name, ", ".join("%.9gf" % v for v in table)))


def main():
    start = time.time()
    if "--search" in sys.argv:
        search_small_pattern()
    num, den = fit_small()
    lnum, lden = fit_large()
    report(num, den, lnum, lden)
    print("%.0f s" % (time.time() - start))


if __name__ == "__main__":
    main()
