export function App() {
  return <main data-component="app">Zentil</main>
}
