#!/usr/bin/env python3
"""Generates the bundled sample game data, reproducibly.

For every class it writes data/game-data/<class>/paragon-positions.json (a catalog of invented 21 x 21 boards with
their known node cells) and data/game-data/<class>/builds.json (invented builds that place some of those boards and
allocate routes through their nodes). Every board grows its own node pattern from a seed derived from its slug, so
boards can be told apart by their node cells.

    gen_game_data.py [--out DIR]      write the files (default: <repo>/data/game-data)
    gen_game_data.py --check [--out DIR]   exit 1 when the files on disk differ from what would be written
"""
import argparse
import json
import sys
from collections import deque
from pathlib import Path

GRID = 21
MID = GRID // 2  # 10
MASK64 = (1 << 64) - 1


class Rng:
    """splitmix64: the same numbers on every Python version and machine."""

    def __init__(self, seed_text):
        h = 0xCBF29CE484222325
        for b in seed_text.encode():
            h = ((h ^ b) * 0x100000001B3) & MASK64
        self.state = h

    def next(self):
        self.state = (self.state + 0x9E3779B97F4A7C15) & MASK64
        z = self.state
        z = ((z ^ (z >> 30)) * 0xBF58476D1CE4E5B9) & MASK64
        z = ((z ^ (z >> 27)) * 0x94D049BB133111EB) & MASK64
        return z ^ (z >> 31)

    def below(self, n):
        return self.next() % n

    def pick(self, seq):
        return seq[self.below(len(seq))]

    def chance(self, percent):
        return self.below(100) < percent


def neighbours(cell):
    x, y = cell
    return [(x + 1, y), (x - 1, y), (x, y + 1), (x, y - 1)]


def walk(rng, start, goal, allowed):
    """A wiggling walk of grid neighbours from start to goal, inside `allowed`."""
    cells = [start]
    x, y = start
    while (x, y) != goal:
        options = []
        if x != goal[0]:
            options.append((x + (1 if goal[0] > x else -1), y))
        if y != goal[1]:
            options.append((x, y + (1 if goal[1] > y else -1)))
        if rng.chance(25):  # a sideways step now and then
            side = [c for c in neighbours((x, y)) if allowed(c)]
            options.append(rng.pick(side))
        x, y = rng.pick(options)
        cells.append((x, y))
    return cells


def grow_board(slug, starter):
    """The node cells of one board and the kind of each: gates, a glyph socket (or the start node), rares, magic."""
    rng = Rng(slug)
    if starter:
        # A smaller board in the lower part of the grid, entered from its single bottom node.
        lo_x, hi_x, lo_y, hi_y = 4, 16, 8, 19
        start = (MID, GRID - 1)
        gates = [(MID, lo_y), (lo_x, 14), (hi_x, 14)]
        hub = (MID, 14)
        special = {start: "start"}
        target = 66 + rng.below(12)
    else:
        lo_x, hi_x, lo_y, hi_y = 1, GRID - 2, 1, GRID - 2
        start = None
        gates = [(MID, 0), (0, MID), (GRID - 1, MID), (MID, GRID - 1)]
        hub = (MID, MID)
        special = {hub: "socket"}
        target = 96 + rng.below(22)
    special.update({g: "gate" for g in gates})

    def inside(c):
        return lo_x <= c[0] <= hi_x and lo_y <= c[1] <= hi_y

    cells = {hub}
    for entry in gates + ([start] if start else []):
        # Each gate reaches the hub through the board's interior.
        first = min((c for c in neighbours(entry) if inside(c)), key=lambda c: abs(c[0] - hub[0]) + abs(c[1] - hub[1]))
        cells.add(entry)
        cells.update(walk(rng, first, hub, inside))
    order = sorted(cells)
    while len(cells) < target:
        base = rng.pick(order)
        grown = rng.pick(neighbours(base))
        if inside(grown) and grown not in cells:
            cells.add(grown)
            order.append(grown)

    kinds = {}
    plain = [c for c in sorted(cells) if c not in special]
    far = [c for c in plain if abs(c[0] - hub[0]) + abs(c[1] - hub[1]) >= 4]
    rares = set()
    while len(rares) < (3 if starter else 5):
        rares.add(rng.pick(far))
    for c in sorted(cells):
        if c in special:
            kinds[c] = special[c]
        elif c in rares:
            kinds[c] = "rare"
        else:
            kinds[c] = "magic" if rng.chance(18) else "normal"
    # Catalog order: row by row, as a transcription would list them.
    return [(c, kinds[c]) for c in sorted(cells, key=lambda c: (c[1], c[0]))]


def node_id(slug, cell, kind):
    return f"{slug}-{kind}-{cell[0]:02d}{cell[1]:02d}"


def route(board_nodes, entry, budget, exit_gate, rng):
    """Allocation order through a board: from the entry to the socket, the rares and the exit gate, then the
    cheapest neighbours up to `budget`; every node touches one allocated before it."""
    kinds = dict(board_nodes)
    known = set(kinds)
    taken = [entry]
    chosen = {entry}

    def path_to(goal):
        previous = {c: None for c in chosen}
        queue = deque(sorted(chosen))
        while queue:
            c = queue.popleft()
            if c == goal:
                break
            for n in neighbours(c):
                if n in known and n not in previous:
                    previous[n] = c
                    queue.append(n)
        path = []
        c = goal
        while c not in chosen:
            path.append(c)
            c = previous[c]
        return list(reversed(path))

    def distance(c):
        return abs(c[0] - entry[0]) + abs(c[1] - entry[1])

    targets = [c for c, k in board_nodes if k == "socket"]
    targets += sorted((c for c, k in board_nodes if k == "rare"), key=distance)[:3]
    if exit_gate:
        targets.append(exit_gate)
    for goal in targets:
        for c in path_to(goal):
            if len(taken) >= budget and goal != exit_gate:
                break
            taken.append(c)
            chosen.add(c)
    while len(taken) < budget:
        frontier = sorted({n for c in chosen for n in neighbours(c) if n in known and n not in chosen},
                          key=lambda n: (kinds[n] != "magic", n[1], n[0]))
        if not frontier:
            break
        c = frontier[rng.below(min(3, len(frontier)))]
        taken.append(c)
        chosen.add(c)
    return taken


class ClassData:
    def __init__(self, slug, label, boards, glyphs, builds):
        self.slug, self.label, self.boards, self.glyphs, self.builds = slug, label, boards, glyphs, builds


def board_slug(cls, name):
    return f"{cls}-" + name.lower().replace(" ", "-").replace("'", "")


def make_catalog(cls, data, grown, seen):
    boards = {}
    total = 0
    for slug, name in grown["names"].items():
        nodes = grown[slug]
        xs = [c[0] for c, _ in nodes]
        ys = [c[1] for c, _ in nodes]
        boards[slug] = {
            "name": name,
            "seen_in_builds": seen.get(slug, []),
            "known_node_count": len(nodes),
            "bounds": {"min_x": min(xs), "max_x": max(xs), "min_y": min(ys), "max_y": max(ys)},
            "known_nodes": [{"id": node_id(slug, c, k), "x": c[0], "y": c[1]} for c, k in nodes],
        }
        total += len(nodes)
    return {"grid_size": GRID, "board_count": len(boards), "total_known_nodes": total, "boards": boards}


# How a board of a build is placed: `cell` writes canvas_x/canvas_y, `source` writes the source keys x/y,
# `canvas_x_only` gives one axis (so the default layout by position applies), None gives no coordinates.
def make_build(cls, build_setup, grown):
    rng = Rng(build_setup["id"])
    boards = []
    for position, (slug, rotation, glyph, budget, place) in enumerate(build_setup["boards"]):
        nodes = grown[slug]
        kinds = dict(nodes)
        entry = next((c for c, k in nodes if k == "start"), (MID, GRID - 1))
        last = position == len(build_setup["boards"]) - 1
        exit_gate = None if last else (MID, 0)
        if exit_gate not in kinds:
            exit_gate = None
        cells = route(nodes, entry, budget, exit_gate, rng)
        board = {"position": position, "board_slug": slug, "name": grown["names"][slug], "rotation": rotation}
        if place is not None:
            how, value = place
            if how == "cell":
                board["canvas_x"], board["canvas_y"] = value
            elif how == "source":
                board["x"], board["y"] = value
            elif how == "canvas_x_only":
                board["canvas_x"] = value
        if glyph:
            board["glyph_slug"] = glyph[0]
            board["glyph_level"] = glyph[1]
        board["allocated_nodes"] = [{"id": node_id(slug, c, kinds[c]), "x": c[0], "y": c[1]} for c in cells]
        boards.append(board)
    build = {"id": build_setup["id"], "name": build_setup["name"], "class": build_setup["class"]}
    if build_setup.get("tier") is not None:
        build["tier"] = build_setup["tier"]
    build["warnings"] = build_setup.get("warnings", [])
    if "points" in build_setup:
        build["totals"] = {"paragon_points": build_setup["points"][0], "skill_points": build_setup["points"][1]}
    build["paragon_boards"] = boards
    return build


CLASSES = [
    ("barbarian", "Barbarian", ["Cinderjaw Rampart", "Tusk and Anvil", "Gravel Psalm"], ["oxblood", "iron-hymn"]),
    ("druid", "Druid", ["Mossback Oath", "Tidewood Ring", "Fernlight Warren"], ["loam-crown", "wet-thorn"]),
    ("necromancer", "Necromancer", ["Marrow Ledger", "Cold Lantern Rite", "Ossuary Bloom"], ["chalk-knot", "ninth-bell"]),
    ("paladin", "Paladin", ["Gilded Vigil", "Lantern Bastion", "Seventh Aureole"], ["white-lance", "dawn-oath"]),
    ("rogue", "Rogue", ["Knotwire Gambit", "Smokeglass Alley", "Velvet Ruse"], ["split-coin", "quiet-step"]),
    ("sorcerer", "Sorcerer", ["Prism Furnace", "Hoarfrost Lattice", "Stormglass Orrery"], ["blue-ember", "glass-tide"]),
    ("spiritborn", "Spiritborn", ["Thousand Feathers", "Jade Monsoon", "Coiled Drum"], ["reed-flute", "hollow-moon"]),
]

WARLOCK_BOARDS = ["Cinder Lattice", "Gloamward Spiral", "Thornmere Vault", "Umbral Ledger", "Vesper Hinge",
                  "Saltglass Choir", "Ironmoss Reliquary"]


def warlock_builds(s):
    """The warlock builds: the front end's default class, so they cover tiers, warnings, partial totals,
    placements with and without coordinates, rotations and glyphs."""
    starter = "warlock-starter-board"
    g = lambda name, level: (f"warlock-{name}", level)  # noqa: E731
    return [
        {"id": "warlock-gloam-chorus", "name": "Gloam Chorus Summoner", "class": "Warlock", "tier": "A+",
         "warnings": ["Glyph levels are estimates from the source guide",
                      "Board order after the third board is unconfirmed"],
         "points": (252, 62),
         "boards": [(starter, 0, None, 36, ("source", (0, 0))),
                    (s["Gloamward Spiral"], 90, g("gloam-chord", 15), 58, ("source", (-1, 0))),
                    (s["Saltglass Choir"], 0, g("pale-sigil", 12), 62, ("source", (-1, 1))),
                    (s["Vesper Hinge"], 270, g("thorn-litany", 8), 60, ("source", (-2, 1)))]},
        {"id": "warlock-quiet-meridian", "name": "Quiet Meridian Support", "class": "Warlock", "tier": "A",
         "warnings": ["Paragon route not transcribed yet"], "boards": []},
        {"id": "warlock-ninefold-hex", "name": "Ninefold Hex Tempest", "class": "Warlock", "tier": "S",
         "points": (268, 64),
         "boards": [(starter, 0, None, 38, ("cell", (0, 0))),
                    (s["Cinder Lattice"], 180, g("ninefold-oath", 21), 54, ("cell", (-1, 0))),
                    (s["Thornmere Vault"], -90, g("ashen-tithe", 18), 56, ("cell", (-2, 0))),
                    (s["Umbral Ledger"], 90, g("gloam-chord", 16), 58, ("cell", (-2, 1))),
                    (s["Ironmoss Reliquary"], 0, g("pale-sigil", 15), 56, ("cell", (-3, 1)))]},
        {"id": "warlock-ashen-tithe-leveling", "name": "Ashen Tithe Leveling", "class": "Warlock", "tier": "b",
         "points": (118, 41),
         "boards": [(starter, 0, None, 40, None),
                    (s["Cinder Lattice"], 270, g("ashen-tithe", 4), 44, None),
                    (s["Umbral Ledger"], 180, None, 34, None)]},
        {"id": "warlock-pale-sigil-draft", "name": "Pale Sigil Draft", "class": "Warlock",
         "warnings": ["Experimental: the route stops before the second glyph"], "points": (71, 30),
         "boards": [(starter, 0, None, 37, ("canvas_x_only", 0)),
                    (s["Thornmere Vault"], 0, g("thorn-litany", 1), 34, ("canvas_x_only", 1))]},
    ]


def class_builds(cls, label, s, glyphs):
    starter = f"{cls}-starter-board"
    names = list(s.values())
    return [
        {"id": f"{cls}-sample-route", "name": f"{label} Sample Route", "class": label, "tier": "S",
         "points": (246, 60),
         "boards": [(starter, 0, None, 40, ("cell", (0, 0))),
                    (names[0], 90, (f"{cls}-{glyphs[0]}", 15), 66, ("cell", (-1, 0))),
                    (names[1], 0, (f"{cls}-{glyphs[1]}", 12), 70, ("cell", (-2, 0))),
                    (names[2], 270, (f"{cls}-{glyphs[0]}", 10), 64, ("cell", (-2, 1)))]},
        {"id": f"{cls}-leveling-route", "name": f"{label} Leveling Route", "class": label, "tier": "B",
         "points": (96, 38),
         "boards": [(starter, 0, None, 42, None),
                    (names[1], 180, (f"{cls}-{glyphs[1]}", 3), 40, None)]},
    ]


def generate():
    """{class slug: (catalog, builds)}."""
    out = {}
    table = CLASSES + [("warlock", "Warlock", WARLOCK_BOARDS, None)]
    for cls, label, board_names, glyphs in table:
        names = {f"{cls}-starter-board": f"{label} Starter Board"}
        by_name = {}
        for name in board_names:
            names[board_slug(cls, name)] = name
            by_name[name] = board_slug(cls, name)
        grown = {"names": names}
        for slug in names:
            grown[slug] = grow_board(slug, slug.endswith("starter-board"))
        setups = warlock_builds(by_name) if cls == "warlock" else class_builds(cls, label, by_name, glyphs)
        builds = [make_build(cls, build_setup, grown) for build_setup in setups]
        seen = {}
        for b in builds:
            for board in b["paragon_boards"]:
                ids = seen.setdefault(board["board_slug"], [])
                if b["id"] not in ids:
                    ids.append(b["id"])
        out[cls] = (make_catalog(cls, None, grown, seen), builds)
    return out


def render(value):
    return json.dumps(value, indent=2, ensure_ascii=False) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", type=Path, default=Path(__file__).resolve().parents[2] / "data" / "game-data")
    parser.add_argument("--check", action="store_true")
    args = parser.parse_args()
    stale = []
    for cls, (catalog, builds) in generate().items():
        for name, value in (("paragon-positions.json", catalog), ("builds.json", builds)):
            path = args.out / cls / name
            text = render(value)
            if args.check:
                if not path.is_file() or path.read_text(encoding="utf-8") != text:
                    stale.append(str(path))
            else:
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text, encoding="utf-8")
    if stale:
        print("out of date (run tools/gen-game-data/gen_game_data.py):\n  " + "\n  ".join(stale), file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
