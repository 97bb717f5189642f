"""report.html: what the page holds, built from a results folder's files,
and the page in a real browser (headless Chromium through Selenium):
loaded without console errors or fetches, its charts present, a line
hidden and shown again by its legend entry, a point's value read by
hovering over it."""

import glob
import json
import os
import re
import shutil
import tempfile
import time
import unittest
from unittest import mock

from tests.runner import SHORT_SCHEDULE, results_folder, run_bench, short_run
from tests.runner.test_history import AGAIN, SLOWER, STEADY, cell, run_history, write_folder
from tests.runner.tiers import full_tier

from kurabe.data import history_changes, results, runfolder, runinfo
from kurabe.present import gnuplot, htmlreport, runcharts

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
except ImportError:
    webdriver = None

CHROMIUM = shutil.which("chromium")
CHROMEDRIVER = shutil.which("chromedriver")
BROWSER_MISSING = (
    "needs python3-selenium, chromium and chromium-driver (scripts/setup installs them)"
    if not (webdriver and CHROMIUM and CHROMEDRIVER)
    else None
)


def headless_chromium(profile):
    """Headless Chromium at a page's width of 1,400 pixels, with a profile
    of its own in the folder profile and its console kept."""
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # Without the networking switches Chromium waits on connections a
    # machine without network refuses.
    for argument in (
        "--headless",
        "--no-sandbox",
        "--disable-gpu",
        "--disable-quic",
        "--no-first-run",
        "--disable-background-networking",
        "--disable-component-update",
        "--disable-sync",
        "--user-data-dir=%s" % profile,
        "--window-size=1400,1000",
    ):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    driver.set_page_load_timeout(60)
    return driver


def page_of(folder, **options):
    with open(htmlreport.write(folder, **options), encoding="utf-8") as source:
        return source.read()


class PageTest(unittest.TestCase):
    """The page as text: what each section shows."""

    def setUp(self):
        self.parent = tempfile.mkdtemp(prefix="kurabe-html-test-")
        self.addCleanup(shutil.rmtree, self.parent, True)

    def test_a_lab_run_gets_a_table_and_a_chart_per_matrix_and_pattern(self):
        cells = [
            cell("kurabe-lab-a", label, count, STEADY, pattern=pattern, element=element)
            for element in (("double", 8), ("large", 128))
            for pattern in ("random", "sorted")
            for label in ("std::sort", "merge sort")
            for count in (10, 100)
        ]
        folder = write_folder(self.parent, "lab", cells, "2026-01-05T10:00:00+00:00", kind="lab")
        page = page_of(folder)
        self.assertIn("<title>kurabe lab run lab</title>", page)
        self.assertEqual(
            re.findall(r'<option value="unit-\d+">([^<]*)</option>', page),
            [
                "kurabe-lab-a: double (8 bytes), variant A",
                "kurabe-lab-a: large (128 bytes), variant A",
            ],
        )
        self.assertEqual(
            re.findall(r'<figure class="chart" id="chart-([^"]+)"', page),
            ["heatmap-kurabe-lab-a-%s" % element for element in ("double-8bytes", "large-128bytes")]
            + ["fastest-kurabe-lab-a"]
            + [
                "pattern-kurabe-lab-a-%s-%s" % (element, pattern)
                for element in ("double-8bytes", "large-128bytes")
                for pattern in ("random", "sorted")
            ],
        )
        first_table = page[
            page.index('<section class="unit" id="unit-1">') : page.index(
                '<section class="unit" id="unit-2">'
            )
        ]
        self.assertEqual(
            re.findall(r"<tr><th>(random|sorted)</th><th>([^<]+)</th>", first_table),
            [
                ("random", "std::sort"),
                ("random", "merge sort"),
                ("sorted", "std::sort"),
                ("sorted", "merge sort"),
            ],
        )
        # Medians, per element and the spread of five runs.
        self.assertIn(">10.000<small>1000 ns/elem</small><small>IQR 1.0%</small>", first_table)

    def test_the_page_opens_with_the_run_at_a_glance_and_folds_the_summary(self):
        # (kind, cells, the charts at a glance, the grids there as tables)
        bench = [
            cell(program, label, count, STEADY, variant=program[-1])
            for program in ("kurabe-double-a", "kurabe-double-b")
            for label in ("std::sort", "merge sort")
            for count in (10, 100)
        ]
        lab = [
            cell("kurabe-lab-a", label, 100, STEADY, pattern=pattern, element=element)
            for element in (("double", 8), ("large", 128))
            for pattern in ("random", "sorted")
            for label in ("std::sort", "merge sort")
        ]
        for kind, cells, glance, tables in (
            ("bench", bench, [], ["fastest"]),
            (
                "lab",
                lab,
                ["heatmap-kurabe-lab-a-double-8bytes", "heatmap-kurabe-lab-a-large-128bytes"],
                [],
            ),
        ):
            with self.subTest(kind=kind):
                folder = write_folder(
                    self.parent, kind, cells, "2026-01-05T10:00:00+00:00", kind=kind
                )
                with open(os.path.join(folder, "summary.txt"), "w", encoding="utf-8") as out:
                    out.write("Fastest algorithm per element count\n  a long text\n")
                page = page_of(folder)
                body = page[page.index("<body>") :]
                sections = re.findall(r'<h2 id="([a-z]+)">', body)
                self.assertEqual(sections[:2], ["glance", "summary"])
                at_a_glance = body[body.index('<h2 id="glance">') : body.index('<h2 id="summary">')]
                self.assertEqual(
                    re.findall(r'<figure class="chart" id="chart-([^"]+)"', at_a_glance), glance
                )
                self.assertEqual(
                    re.findall(r'<table class="grid" id="grid-([^"]+)"', at_a_glance), tables
                )
                # Each chart once: those at a glance are not drawn again below,
                # but a grid shown there as a table is.
                figures = re.findall(r'<figure class="chart" id="chart-([^"]+)"', body)
                self.assertEqual(len(figures), len(set(figures)))
                self.assertTrue(set(glance + tables) < set(figures))
                summary_section = body[
                    body.index('<h2 id="summary">') : body.index('<h2 id="busy">')
                ]
                self.assertRegex(
                    summary_section,
                    r"<details><summary>[^<]*2 lines\)</summary>"
                    r"<pre>Fastest algorithm per element count\n"
                    r"  a long text</pre></details>",
                )

    def test_a_lab_page_draws_its_grid_among_the_algorithms_the_run_recorded(self):
        cells = [
            cell("kurabe-lab-a", label, 100, values, pattern="random")
            for label, values in (
                ("std::sort", SLOWER),
                ("merge sort", STEADY),
                ("ips4o", [value / 2 for value in STEADY]),
            )
        ]
        # (what the run recorded of its choice, the grid's cell, the words of its title)
        for among, fastest, words in (
            (None, "merge sort", "the fastest of the report's algorithms"),
            ("report", "merge sort", "the fastest of the report's algorithms"),
            ("contenders", "ips4o", "the fastest contender"),
            ("all", "ips4o", "the fastest algorithm"),
        ):
            with self.subTest(among=among):
                folder = write_folder(
                    self.parent, "lab-%s" % among, cells, "2026-01-05T10:00:00+00:00", kind="lab"
                )
                path = os.path.join(folder, "results.json")
                with open(path, encoding="utf-8") as source:
                    document = json.load(source)
                document["context"]["report_algorithms"] = "merge_sort, std_sort, bubble_sort"
                if among is not None:
                    document["context"]["fastest_among"] = among
                with open(path, "w", encoding="utf-8") as out:
                    json.dump(document, out)
                run = runfolder.read(folder)
                [grid] = [
                    chart
                    for chart in htmlreport.build_charts(run)
                    if chart.name == "fastest-kurabe-lab-a"
                ]
                self.assertEqual([text for _, _, text, _ in grid.cells], [fastest])
                self.assertIn(words, grid.title)
                [heat_map] = [
                    chart
                    for chart in htmlreport.build_charts(run)
                    if chart.name.startswith("heatmap-")
                ]
                self.assertEqual(heat_map.rows, ["std::sort", "merge sort", "ips4o"])
                self.assertEqual(heat_map.contenders_from, 2)

    def test_an_interrupted_run_without_json_still_gets_its_page(self):
        # A folder as an older runner left it: the CSV and run-info.txt only.
        folder = write_folder(
            self.parent,
            "old",
            [cell("kurabe-double-a", "std::sort", 10, [1.5])],
            "2026-01-05T10:00:00+00:00",
        )
        run = runfolder.read(folder)
        os.remove(os.path.join(folder, "results.json"))
        results.write_csv(os.path.join(folder, "results.csv"), run.cells, repeated=False)
        runinfo.write(
            os.path.join(folder, "run-info.txt"),
            [
                ("date", "2026-01-05T10:00:00+00:00"),
                ("repeat", "1"),
                ("status", "interrupted (Ctrl-C) while kurabe-small-a was running"),
                ("runs completed", "0 of 1"),
                (
                    "machine during kurabe-double-a",
                    "other processes 0.90 CPU, steal 0.00 CPU; the "
                    "program 1.00 CPU over 1.00 s; its figures may "
                    "be skewed",
                ),
            ],
        )
        page = page_of(folder)
        self.assertIn(
            '<p class="alert">Status: interrupted (Ctrl-C) while kurabe-small-a was '
            "running; runs completed 0 of 1.</p>",
            page,
        )
        # Without the record's own flags the busy machine is not guessed from
        # the text; the text itself stands in the context.
        self.assertIn("<p>No program run was flagged.</p>", page)
        self.assertIn(
            "<td>other processes 0.90 CPU, steal 0.00 CPU; the program 1.00 CPU "
            "over 1.00 s; its figures may be skewed</td>",
            page,
        )
        self.assertIn("<p>The run left no summary.</p>", page)
        self.assertIn(">1.500<small>150 ns/elem</small></td>", page)
        self.assertIn("<p>One run: no spread measured", page)

    def test_busy_program_runs_are_named_as_the_terminal_named_them(self):
        # A bench run repeats its programs, so its program runs are numbered;
        # a lab program runs once and repeats its batches.
        busy = ["other processes used 0.9 CPU"]
        for kind, program, pattern, busy_run, named in (
            ("bench", "kurabe-double-a", "", 2, "kurabe-double-a run 2"),
            ("lab", "kurabe-lab-a", "random", 1, "kurabe-lab-a"),
        ):
            with self.subTest(kind=kind):
                runs = [
                    {
                        "program": program,
                        "run": run,
                        "ok": True,
                        "skewed": run == busy_run,
                        "warnings": busy if run == busy_run else [],
                    }
                    for run in range(1, busy_run + 1)
                ]
                folder = write_folder(
                    self.parent,
                    kind,
                    [cell(program, "std::sort", 10, STEADY, pattern=pattern)],
                    "2026-01-05T10:00:00+00:00",
                    kind=kind,
                    program_runs=runs,
                )
                self.assertIn(
                    "<li>%s: other processes used 0.9 CPU; its figures may be skewed"
                    "</li>" % named,
                    page_of(folder),
                )

    def test_text_from_the_folder_is_escaped(self):
        folder = write_folder(
            self.parent,
            "odd",
            [cell("kurabe-double-a", "<b>odd</b> & sort", 10, [1.5])],
            "2026-01-05T10:00:00+00:00",
        )
        with open(os.path.join(folder, "summary.txt"), "w", encoding="utf-8") as out:
            out.write("fastest: <script>alert(1)</script>\n")
        page = page_of(folder)
        self.assertNotIn("<b>odd</b>", page)
        self.assertNotIn("<script>alert", page)
        self.assertIn("<th>&lt;b&gt;odd&lt;/b&gt; &amp; sort</th>", page)
        self.assertIn("fastest: &lt;script&gt;alert(1)&lt;/script&gt;", page)
        # The point's hover text leaves the markup out rather than break the script.
        self.assertIn("showHypertext(evt,'bodd/b  sort\\n10 elements:", page)

    def test_the_page_links_the_previous_run_and_lists_its_changes(self):
        database = os.path.join(self.parent, "history.sqlite")
        folders = []
        for day, values in ((5, STEADY), (6, SLOWER)):
            folders.append(
                write_folder(
                    self.parent,
                    "run%d" % day,
                    [
                        cell("kurabe-double-a", "std::sort", 100, values),
                        cell("kurabe-double-a", "merge sort", 100, AGAIN if day == 6 else STEADY),
                    ],
                    "2026-01-%02dT10:00:00+00:00" % day,
                )
            )
            history_changes.record(folders[-1], database)
            # As scripts/history report writes it again.
            status, output, _ = run_history("--history", database, "report", folders[-1])
            self.assertEqual((status, output), (0, os.path.join(folders[-1], "report.html\n")))
        with open(os.path.join(folders[-1], "report.html"), encoding="utf-8") as source:
            page = source.read()
        self.assertIn(
            '<a href="../run5/report.html">run 1 (2026-01-05T10:00:00+00:00)</a>: '
            "1 of 2 cells changed (0 faster, 1 slower).",
            page,
        )
        self.assertRegex(
            page,
            r'<tr class="slower"><td>std::sort</td><td class="n">100</td>'
            r'<td class="n">10.000</td><td class="n">12.000</td>'
            r'<td class="n">1.200 slower</td>',
        )
        self.assertNotIn("<td>merge sort</td>", page)
        self.assertIn(
            "No earlier comparable run on this machine.", page_of(folders[0], history=database)
        )
        self.assertIn("No history database was given", page_of(folders[1]))


class RunEndTest(unittest.TestCase):
    """What the bench command leaves at the end of a run."""

    def test_a_run_leaves_its_page_beside_its_results(self):
        completed, folder = short_run()
        self.assertIn(
            "Report: %s" % os.path.join(folder, "report.html"), completed.stdout.decode("utf-8")
        )
        page = page_of(folder)
        # Every chart of the PNG files, and one table per program.
        pngs = sorted(
            os.path.basename(path)[:-4]
            for path in glob.glob(os.path.join(folder, "charts", "*.png"))
        )
        self.assertTrue(pngs)
        self.assertEqual(
            sorted(re.findall(r'<figure class="chart" id="chart-([^"]+)"', page)), pngs
        )
        self.assertEqual(
            re.findall(r'<option value="unit-\d+">([^<]*)</option>', page),
            ["kurabe-double-a: double (8 bytes), variant A"],
        )
        # Nothing is fetched: no script, style or image source outside the page.
        self.assertEqual(re.findall(r"""(?:src|href)=["'](?!#)[^"']*""", page), [])

    def test_the_page_takes_the_charts_the_run_drew_and_redraws_a_changed_one(self):
        _, folder = short_run()
        run = runfolder.read(folder)
        made = htmlreport.build_charts(run)
        drawn = os.path.join(folder, "charts", runcharts.SVG_FOLDER)
        self.assertTrue(made)
        for chart in made:
            with self.subTest(chart=chart.name):
                self.assertIsNotNone(gnuplot.drawn_before(chart, drawn, run.repeat > 1, "svg"))
        # A script that no longer matches the chart is not taken for it.
        copy = tempfile.mkdtemp(prefix="kurabe-svg-test-")
        self.addCleanup(shutil.rmtree, copy, True)
        shutil.copytree(drawn, copy, dirs_exist_ok=True)
        changed = made[0]
        with open(os.path.join(copy, changed.name + ".gp"), "a", encoding="utf-8") as script:
            script.write("# edited\n")
        self.assertIsNone(gnuplot.drawn_before(changed, copy, run.repeat > 1, "svg"))
        with mock.patch.object(gnuplot, "render", wraps=gnuplot.render) as render:
            svgs, _ = htmlreport.draw_svgs(made, run.repeat > 1, copy)
        self.assertEqual([chart.name for chart in render.call_args.args[0]], [changed.name])
        self.assertEqual([chart.name for chart, _ in svgs], [chart.name for chart in made])

    def test_a_history_that_cannot_be_written_costs_the_entry_not_the_run(self):
        parent = tempfile.mkdtemp(prefix="kurabe-html-test-")
        self.addCleanup(shutil.rmtree, parent, True)
        damaged = os.path.join(parent, "history.sqlite")
        with open(damaged, "wb") as out:
            out.write(b"not a database")
        completed = run_bench(
            "--only",
            "kurabe-double-a",
            "--results",
            os.path.join(parent, "results"),
            "--history",
            damaged,
            *SHORT_SCHEDULE,
        )
        self.assertEqual(completed.returncode, 1)
        folder = results_folder(os.path.join(parent, "results"))
        stdout = completed.stdout.decode("utf-8")
        self.assertIn(
            "history error: %s not added to %s: %s is not an SQLite database"
            % (folder, damaged, damaged),
            stdout,
        )
        self.assertIn("Report: %s" % os.path.join(folder, "report.html"), stdout)
        with open(damaged, "rb") as source:
            self.assertEqual(source.read(), b"not a database")
        self.assertTrue(runfolder.read(folder).cells)


@full_tier("Chromium")
@unittest.skipIf(BROWSER_MISSING, BROWSER_MISSING)
class BrowserTest(unittest.TestCase):
    """The page of a real run, opened in headless Chromium. Screenshots are
    kept in the test's temporary folder (KURABE_KEEP_SCREENSHOTS names a
    folder to copy them to)."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.mkdtemp(prefix="kurabe-browser-test-")
        _, cls.folder = short_run()
        cls.page = os.path.join(cls.folder, "report.html")
        try:
            cls.driver = headless_chromium(os.path.join(cls.temp, "profile"))
        except WebDriverException:
            shutil.rmtree(cls.temp, True)
            raise
        cls.driver.get("file://" + cls.page)

    @classmethod
    def tearDownClass(cls):
        cls.driver.quit()
        keep = os.environ.get("KURABE_KEEP_SCREENSHOTS")
        if keep:
            os.makedirs(keep, exist_ok=True)
            for path in glob.glob(os.path.join(cls.temp, "*.png")):
                shutil.copy(path, keep)
        shutil.rmtree(cls.temp, True)

    def screenshot(self, name):
        path = os.path.join(self.temp, name + ".png")
        self.assertTrue(self.driver.save_screenshot(path))
        return path

    def test_loads_without_console_errors_or_fetches(self):
        self.driver.execute_script("window.scrollTo(0, 0)")
        self.screenshot("page-top")
        self.assertEqual(self.driver.get_log("browser"), [])
        self.assertEqual(
            self.driver.execute_script("return performance.getEntriesByType('resource').length"), 0
        )
        self.assertEqual(self.driver.title, "kurabe bench run %s" % os.path.basename(self.folder))

    def test_the_grid_at_a_glance_is_text_at_the_pages_own_size(self):
        # Drawn, the grid's labels shrink with the picture to fit the page's
        # width; as a table they keep the font's size.
        grid = self.driver.find_element(By.ID, "grid-fastest")
        sizes = self.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('td')).map(function (cell) {"
            " return parseFloat(getComputedStyle(cell).fontSize); })",
            grid,
        )
        self.assertTrue(sizes)
        self.assertGreaterEqual(min(sizes), 12)
        self.assertLessEqual(
            grid.size["width"], self.driver.execute_script("return window.innerWidth")
        )
        self.driver.execute_script("arguments[0].scrollIntoView()", grid)
        self.screenshot("glance")

    def test_every_chart_is_there_with_its_japanese_labels(self):
        charts = self.driver.find_elements(By.CSS_SELECTOR, "figure.chart svg")
        self.assertEqual(len(charts), len(glob.glob(os.path.join(self.folder, "charts", "*.png"))))
        program = self.driver.find_element(By.ID, "chart-program-kurabe-double-a")
        texts = self.driver.execute_script(
            "return Array.from(arguments[0].querySelectorAll('g[id$=_keyentry] text'))"
            ".map(function (t) { return t.textContent; })",
            program,
        )
        self.assertIn("バブル SORT", texts)
        self.assertIn("QUICK SORT(+挿入)", texts)
        self.driver.execute_script("arguments[0].scrollIntoView()", program)
        self.screenshot("program-chart")

    def plot_state(self, chart, number):
        return self.driver.execute_script(
            "return [arguments[0].querySelector('g[id=\"gnuplot_plot_' + arguments[1] + '\"]')"
            ".getAttribute('visibility'), arguments[0].querySelector('g[id=\"gnuplot_plot_' +"
            "(arguments[1] + 1) + '\"]').getAttribute('visibility')]",
            chart,
            number,
        )

    def test_a_legend_entry_hides_and_shows_its_line_and_points(self):
        chart = self.driver.find_element(By.ID, "chart-program-kurabe-double-a")
        self.driver.execute_script("arguments[0].scrollIntoView()", chart)
        entries = chart.find_elements(By.CSS_SELECTOR, 'g[id="gnuplot_plot_3_keyentry"]')
        self.assertTrue(entries)
        entries[0].click()
        # Plot 3 is the second algorithm's line; plot 4 its hover points.
        self.assertEqual(self.plot_state(chart, 3), ["hidden", "hidden"])
        self.assertEqual(self.plot_state(chart, 1), [None, None])
        self.screenshot("line-hidden")
        entries[0].click()
        self.assertEqual(self.plot_state(chart, 3), ["visible", "visible"])
        self.assertEqual(self.driver.get_log("browser"), [])

    def test_hovering_over_a_point_tells_its_value(self):
        run = runfolder.read(self.folder)
        # The last line's points: drawn last, no other line's point can lie
        # over them where the lines meet at small counts.
        measured = list(
            dict.fromkeys(cell.algorithm for cell in run.cells if cell.median is not None)
        )
        chart = self.driver.find_element(By.ID, "chart-program-kurabe-double-a")
        points = chart.find_elements(
            By.CSS_SELECTOR, 'g[id="gnuplot_plot_%d"] g[onmousemove]' % (2 * len(measured))
        )
        self.assertTrue(points)
        self.driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", points[0])
        ActionChains(self.driver).move_to_element(points[0]).perform()
        tip = self.driver.find_element(By.ID, "tip")
        deadline = time.monotonic() + 5
        while not tip.is_displayed() and time.monotonic() < deadline:
            time.sleep(0.05)
        self.screenshot("point-value")
        first = min(
            (
                entry
                for entry in run.cells
                if entry.algorithm == measured[-1] and entry.median is not None
            ),
            key=lambda entry: entry.count,
        )
        self.assertEqual(
            tip.text.split("\n")[:2],
            [
                first.display_label,
                "%s elements: %.4g ns per element, %.4g us per sort"
                % ("{:,}".format(first.count), first.ns_per_element, first.median),
            ],
        )

    def test_the_tables_show_one_program_at_a_time(self):
        choice = self.driver.find_element(By.ID, "unit-choice")
        self.driver.execute_script("arguments[0].scrollIntoView()", choice)
        shown = self.driver.execute_script(
            "return Array.from(document.querySelectorAll('section.unit'))"
            ".filter(function (s) { return s.offsetParent !== null; }).length"
        )
        self.assertEqual(shown, 1)
        self.screenshot("tables")


if __name__ == "__main__":
    unittest.main()
