// The charts of a page of the history's site: each cell's series drawn by
// Chart.js when its figure first comes into view, one line per machine and
// toolchain with the quartiles of each run as a band and the change points
// marked; the filters hide the cells they leave out, and the axis shows
// either the time of each run or the runs in order, named by commit.
"use strict";

(function () {
  const page = window.KURABE_PAGE;
  if (!page) {
    return;
  }
  const colours = ["#1f77b4", "#ff7f0e", "#2ca02c", "#9467bd", "#8c564b", "#e377c2",
                   "#7f7f7f", "#bcbd22", "#17becf"];
  const byOrder = {};
  Object.keys(page.runs).forEach(function (id) {
    byOrder[page.runs[id].order] = page.runs[id];
  });
  let axis = "time";
  const drawn = new Map();

  function x(runId) {
    const run = page.runs[runId];
    return axis === "time" ? run.time : run.order;
  }

  function tick(value) {
    if (axis === "time") {
      // Hours and minutes where the chart spans only a few days.
      const text = new Date(value).toISOString();
      return this.max - this.min < 3 * 86400000 ? text.slice(5, 16).replace("T", " ")
        : text.slice(0, 10);
    }
    const run = byOrder[value];
    return run ? (run.commit || "run " + run.id) : "";
  }

  function runText(runId) {
    const run = page.runs[runId];
    return "run " + run.id + ", " + run.started + (run.commit ? ", " + run.commit : "");
  }

  function draw(figure) {
    const cell = page.cells[figure.dataset.cell];
    const datasets = [];
    cell.lines.forEach(function (line, number) {
      const colour = colours[number % colours.length];
      const spread = line.points.filter(function (point) { return point[2] !== null; });
      datasets.push({label: line.label, data: line.points.map(function (point) {
        return {x: x(point[0]), y: point[1], run: point[0]};
      }), borderColor: colour, backgroundColor: colour, showLine: true, pointRadius: 2,
        borderWidth: 1.5, role: "median"});
      datasets.push({label: "", data: spread.map(function (point) {
        return {x: x(point[0]), y: point[2], run: point[0]};
      }), showLine: true, borderWidth: 0, pointRadius: 0, pointHitRadius: 0, fill: false,
        role: "spread"});
      datasets.push({label: "", data: spread.map(function (point) {
        return {x: x(point[0]), y: point[3], run: point[0]};
      }), showLine: true, borderWidth: 0, pointRadius: 0, pointHitRadius: 0, fill: "-1",
        backgroundColor: colour + "33", role: "spread"});
      if (line.changes.length === 0) {
        return;
      }
      datasets.push({label: line.label + ": change points", data: line.changes.map(function (c) {
        return {x: x(c.run), y: c.median, run: c.run, change: c.text};
      }), pointStyle: "triangle", pointRadius: 9, borderColor: "#d62728",
        backgroundColor: "#d62728", showLine: false, role: "change"});
    });
    const chart = new Chart(figure.querySelector("canvas"), {
      type: "scatter",
      data: {datasets: datasets},
      options: {
        animation: false,
        maintainAspectRatio: false,
        scales: {
          x: {ticks: {callback: tick, maxRotation: 0, autoSkipPadding: 12}},
          y: {title: {display: true, text: "microseconds per sort"}}
        },
        plugins: {
          legend: {labels: {filter: function (item) { return item.text !== ""; }}},
          tooltip: {
            filter: function (item) { return item.dataset.role !== "spread"; },
            callbacks: {
              label: function (context) {
                const point = context.raw;
                if (point.change) {
                  return point.change;
                }
                return runText(point.run) + ": " + point.y.toPrecision(4) + " us";
              }
            }
          }
        }
      }
    });
    drawn.set(figure, chart);
    figure.dataset.drawn = "yes";
  }

  const watcher = new IntersectionObserver(function (entries) {
    entries.forEach(function (entry) {
      if (entry.isIntersecting && !drawn.has(entry.target)) {
        draw(entry.target);
      }
    });
  });
  const figures = Array.from(document.querySelectorAll("figure.cell"));
  figures.forEach(function (figure) { watcher.observe(figure); });

  const filters = Array.from(document.querySelectorAll("select.filter"));
  function applyFilters() {
    let shown = 0;
    figures.forEach(function (figure) {
      const keep = filters.every(function (filter) {
        return filter.value === "" || figure.dataset[filter.name] === filter.value;
      });
      figure.hidden = !keep;
      shown += keep ? 1 : 0;
    });
    document.getElementById("shown").textContent = shown + " of " + figures.length + " cells";
  }
  filters.forEach(function (filter) { filter.addEventListener("change", applyFilters); });
  applyFilters();

  document.querySelectorAll("input[name=axis]").forEach(function (input) {
    input.addEventListener("change", function () {
      axis = input.value;
      drawn.forEach(function (chart, figure) {
        chart.destroy();
        draw(figure);
      });
    });
  });
}());
