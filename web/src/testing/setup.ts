// jsdom computes no animations but reports an empty animation name, which
// presence helpers read as "still animating"; report "none" as a browser would.
const original = window.getComputedStyle.bind(window)
window.getComputedStyle = ((el: Element, pseudo?: string | null) => {
  const style = original(el, pseudo)
  if (style.animationName) return style
  return new Proxy(style, {
    get: (target, prop) => (prop === "animationName" ? "none" : Reflect.get(target, prop, target)),
  })
}) as typeof window.getComputedStyle
