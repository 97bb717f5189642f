"""scripts/history site: the index with its machines, latest runs and change
points; a page per program or lab matrix; the safety tables over time and
the calibrations; publishing again writes only what changed; the same site
from an SQLite file and from a real PostgreSQL server; and the pages in
headless Chromium: no console errors, nothing fetched from elsewhere, the
planted step drawn and marked, a filter hiding the other cells."""

import glob
import os
import re
import shutil
import tempfile
import time
import types
import unittest

from tests.runner.test_history import Workspace, run_history, safety_tables
from tests.runner.postgres_cluster import Cluster
from tests.runner.test_history_series import (
    STEP_AT,
    commit_of,
    planted,
    synthetic_run,
    write_history,
)
from tests.runner.test_html_report import BROWSER_MISSING, By, headless_chromium
from tests.runner.tiers import full_tier

from kurabe.data import history_changes, history_postgres
from kurabe.present import history_site

STEP_PAGE = "unit-kurabe-double-a-double-8.html"
LAB_PAGE = "unit-kurabe-lab-a-double-8.html"


def lab_history():
    """planted()'s cells, and a lab matrix's cell of pure noise."""
    series = planted()
    series[("kurabe-lab-a", "std::sort", 1000, "random")] = (
        series[("kurabe-double-a", "std::sort", 100, "")] * 3.0
    )
    return series


def build_site(address, space, with_safety=True):
    """The site of a history of planted series (and two safety tables)
    written into a new folder of the workspace, and what the command
    said."""
    write_history(address, lab_history())
    if with_safety:
        for folder in safety_tables(space)[:2]:
            history_changes.record(folder, address)
    site = tempfile.mkdtemp(prefix="site-", dir=space.parent)
    status, output, error = run_history("--history", address, "site", site)
    if status != 0:
        raise AssertionError("scripts/history site failed with %d: %s" % (status, error))
    return site, output


def read(site, page):
    with open(os.path.join(site, page), encoding="utf-8") as source:
        return source.read()


def contents(site):
    found = {}
    for path in glob.glob(os.path.join(site, "**", "*"), recursive=True):
        if os.path.isfile(path):
            with open(path, "rb") as source:
                found[os.path.relpath(path, site)] = source.read()
    return found


class SiteTest(unittest.TestCase):
    def test_the_index_and_pages_say_what_the_history_holds(self):
        space = Workspace(self)
        site, output = build_site(space.database, space)
        self.assertRegex(
            output,
            r"^%s: 11 files written, 0 unchanged; 1 change point in 4 "
            r"series\n$" % re.escape(site),
        )
        index = read(site, "index.html")
        # The change point, with the runs either side by date and commit.
        changes = index[index.index("<h2>Change points</h2>") :]
        self.assertIn(
            "run %d, 2026-01-02T15:00:00+00:00, kurabe %s, GCC 12.2.0, libstdc++ 12"
            % (STEP_AT - 1, commit_of(STEP_AT - 1)[:10]),
            changes,
        )
        self.assertIn(
            "run %d, 2026-01-02T16:00:00+00:00, kurabe %s" % (STEP_AT, commit_of(STEP_AT)[:10]),
            changes,
        )
        self.assertRegex(
            changes,
            r'<a href="%s#cell-none-std-sort-1000-1">kurabe-double-a: '
            r'double, std::sort, 1,000 elements</a>: <span class="slower">'
            r"[4-6]\.\d%% slower</span>" % STEP_PAGE,
        )
        self.assertIn("<td>Linux 6.1.0<br>", index)
        self.assertIn(
            '<a href="%s">kurabe-lab-a: double (8 bytes)</a> <small>1 cells</small>' % LAB_PAGE,
            index,
        )
        # Nothing on any page comes from elsewhere.
        for page in glob.glob(os.path.join(site, "*.html")):
            for target in re.findall(r'(?:src|href)="([^"#]+)', read(site, page)):
                with self.subTest(page=page, target=target):
                    self.assertTrue(
                        target == "data:," or os.path.isfile(os.path.join(site, target))
                    )
        lab = read(site, LAB_PAGE)
        self.assertIn('data-pattern="random"', lab)
        self.assertIn('<script src="unit-kurabe-lab-a-double-8.data.js"></script>', lab)
        safety_page = read(site, "safety.html")
        self.assertRegex(
            safety_page,
            r"<td>B</td><td>sanitized</td><td>std_sort</td>"
            r"<td>nan</td><td>1,000</td><td>ok</td>"
            r"<td>out of bounds[^<]*</td>",
        )
        self.assertIn("<small>A: cc, libstdc++ 13; B: cc, libc++ 14</small>", safety_page)
        self.assertIn(
            "Cases whose outcome did not change: 1 exception propagated, 2 ok.", safety_page
        )

    def test_publishing_again_after_a_run_writes_only_what_it_touched(self):
        space = Workspace(self)
        site, _ = build_site(space.database, space, with_safety=False)
        before = contents(site)
        series = lab_history()
        with history_postgres.open_history(space.database) as history:
            with history.writing():
                history.add(
                    synthetic_run(
                        len(next(iter(series.values()))) + 1,
                        {
                            key: values[-1]
                            for key, values in series.items()
                            if key[0] == "kurabe-double-a"
                        },
                    )
                )
        published = history_site.publish(
            history_postgres.open_history(space.database), site, space.database
        )
        # The page of the program the run measured keeps its cells; its data
        # has one more point.
        self.assertEqual(
            sorted(published.written),
            sorted(["index.html", STEP_PAGE[: -len(".html")] + ".data.js", history_site.KNOWN]),
        )
        after = contents(site)
        self.assertEqual(
            {name for name in after if after[name] != before.get(name)}, set(published.written)
        )


@full_tier("needs a real PostgreSQL server")
class ServerSiteTest(unittest.TestCase):
    def test_a_server_history_gives_the_site_a_file_does(self):
        cluster = Cluster()
        self.addCleanup(cluster.stop)
        cluster.start()
        space = Workspace(self)
        from_file, _ = build_site(space.database, space)
        server = cluster.address(cluster.new_database())
        shutil.rmtree(os.path.join(space.parent, "safety1"))
        shutil.rmtree(os.path.join(space.parent, "safety2"))
        from_server, _ = build_site(server, space)
        files, served = contents(from_file), contents(from_server)
        self.assertEqual(sorted(files), sorted(served))
        for name in files:
            with self.subTest(file=name):
                shown = served[name].replace(
                    history_postgres.history_address.shown(server).encode(), space.database.encode()
                )
                self.assertEqual(files[name], shown)


@full_tier("needs headless Chromium")
@unittest.skipIf(BROWSER_MISSING, BROWSER_MISSING or "")
class BrowserSiteTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.space = Workspace(types.SimpleNamespace(addCleanup=cls.addClassCleanup))
        cls.site, _ = build_site(cls.space.database, cls.space)
        cls.driver = headless_chromium(os.path.join(cls.space.parent, "profile"))

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        keep = os.environ.get("KURABE_KEEP_SCREENSHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in glob.glob(os.path.join(cls.space.parent, "*.png")):
                shutil.copy(path, keep)

    def open(self, page):
        self.driver.get("file://" + os.path.join(self.site, page))
        self.driver.save_screenshot(os.path.join(self.space.parent, page + ".png"))

    def drawn(self, figure):
        self.driver.execute_script("arguments[0].scrollIntoView()", figure)
        for _ in range(100):
            if figure.get_attribute("data-drawn") == "yes":
                return
            time.sleep(0.1)
        self.fail("the chart was not drawn")

    def test_every_page_opens_without_errors_or_fetches(self):
        for page in ("index.html", STEP_PAGE, LAB_PAGE, "safety.html", "calibrations.html"):
            with self.subTest(page=page):
                self.open(page)
                self.assertEqual(self.driver.get_log("browser"), [])
                self.assertEqual(
                    self.driver.execute_script(
                        "return performance.getEntriesByType('resource').filter("
                        "function (entry) { return !entry.name.startsWith('file://'); }).length"
                    ),
                    0,
                )

    def test_the_chart_draws_the_step_and_marks_it(self):
        self.open(STEP_PAGE)
        figure = self.driver.find_element(By.ID, "cell-none-std-sort-1000-1")
        self.drawn(figure)
        # Screen positions of the medians (y grows downwards) and the marks.
        medians, marks = self.driver.execute_script(
            "const chart = Chart.getChart(arguments[0].querySelector('canvas'));"
            "return [chart.getDatasetMeta(0).data.map(function (p) { return p.y; }),"
            "chart.getDatasetMeta(3).data.map(function (p, n) {"
            "  return [p.x, chart.data.datasets[3].data[n].run]; })];",
            figure,
        )
        before = sorted(medians[STEP_AT - 13 : STEP_AT - 1])
        after = sorted(medians[STEP_AT - 1 : STEP_AT + 11])
        self.assertLess(after[len(after) // 2], before[len(before) // 2] - 20)
        self.assertEqual([run for _, run in marks], [STEP_AT])
        self.assertGreater(
            self.driver.execute_script(
                "return Chart.getChart(arguments[0].querySelector('canvas'))"
                ".getDatasetMeta(0).data[%d].x" % (STEP_AT - 1),
                figure,
            ),
            0,
        )
        self.assertEqual(self.driver.get_log("browser"), [])

    def test_a_filter_hides_the_other_cells(self):
        self.open(STEP_PAGE)
        figures = self.driver.find_elements(By.CSS_SELECTOR, "figure.cell")
        self.assertEqual(len(figures), 3)
        self.driver.execute_script(
            "const select = document.querySelector('select[name=algorithm]');"
            "select.value = 'merge sort'; select.dispatchEvent(new Event('change'));"
        )
        self.assertEqual(
            [figure.is_displayed() for figure in figures],
            [figure.get_attribute("data-algorithm") == "merge sort" for figure in figures],
        )
        self.assertEqual(self.driver.find_element(By.ID, "shown").text, "1 of 3 cells")
        self.driver.save_screenshot(os.path.join(self.space.parent, "filtered.png"))


if __name__ == "__main__":
    unittest.main()
